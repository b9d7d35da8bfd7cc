import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessaport

// Send panel, receive panel, "clear all" and the send list on one page.
Page {
    id: home
    objectName: "homeScreen"
    focus: true

    HomeViewModel {
        id: homeModel
    }
    property alias viewModel: homeModel

    StackView.onActivated: {
        forceActiveFocus()
        receivePanel.focusCode()
    }

    Keys.onBackPressed: (event) => {
        event.accepted = true
        if (!homeModel.back()) {
            cancelSendingDialog.open()
        } else if (StackView.view && StackView.view.depth > 1) {
            StackView.view.pop()
        } else {
            Qt.quit()
        }
    }

    header: Label {
        objectName: "appName"
        text: homeModel.appName
        padding: 16
        font.pixelSize: 24
        font.family: AppState.titleFontFamily
        font.weight: AppState.fontWeight(700)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        SendPanel {
            Layout.fillWidth: true
            viewModel: homeModel.sendPanel
            onNoticeRequested: (message) => home.ApplicationWindow.window.showNotice(message)
        }

        ReceivePanel {
            id: receivePanel
            Layout.fillWidth: true
        }

        Button {
            objectName: "clearAllButton"
            font.capitalization: Font.MixedCase
            Layout.alignment: Qt.AlignRight
            flat: true
            visible: homeModel.showClearAll
            text: homeModel.clearAllLabel
            font.pixelSize: 12
            onClicked: homeModel.clearAll()
        }

        SendListView {
            id: sendList
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        // Keeps the panels at the top while the list is hidden.
        Item {
            Layout.fillHeight: true
            visible: !sendList.visible
        }
    }

    CancelSendingDialog {
        id: cancelSendingDialog
        onAccepted: homeModel.cancelRunningTask()
    }

    AllowPermissionDialog {
        id: allowPermissionDialog
        onAnswered: (allowed) => homeModel.answerFolderPermission(allowed)
    }

    Connections {
        target: homeModel
        function onFolderPermissionAsked() {
            allowPermissionDialog.open()
        }
        function onTransferScreenRequested() {
            cancelSendingDialog.close()
            allowPermissionDialog.close()
            // A reconnection hands over the same list again: its screen is open already.
            if (home.StackView.view.currentItem === home) {
                home.StackView.view.push(Qt.resolvedUrl("TransferScreen.qml"))
            }
        }
    }
}
