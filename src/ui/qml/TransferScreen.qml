import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessaport

// A transfer from the moment its item list is known: progress first, then,
// on the same page, the result of every item.
Page {
    id: screen
    objectName: "transferScreen"
    focus: true

    TransferFooterViewModel {
        id: footerModel
    }
    property alias viewModel: footerModel

    function showNotice(message) {
        screen.ApplicationWindow.window.showNotice(message)
    }

    StackView.onActivated: forceActiveFocus()
    Keys.onBackPressed: (event) => {
        event.accepted = true
        footerModel.leave()
    }

    Connections {
        target: footerModel
        function onGoHome() {
            screen.ApplicationWindow.window.goHome()
        }
        function onNoticeRequested(message) {
            screen.showNotice(message)
        }
    }

    header: TransferHeader {
        onCloseScreen: screen.StackView.view.pop()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.bottomMargin: 12
        spacing: 8

        TransferList {
            Layout.fillWidth: true
            Layout.fillHeight: true
            onNoticeRequested: (message) => screen.showNotice(message)
        }

        Button {
            objectName: "copyToClipboardButton"
            font.capitalization: Font.MixedCase
            Layout.fillWidth: true
            visible: footerModel.showCopyToClipboard
            text: footerModel.copyLabel
            onClicked: footerModel.copyToClipboard()
        }

        Button {
            objectName: "transferFooterButton"
            font.capitalization: Font.MixedCase
            Layout.fillWidth: true
            highlighted: footerModel.running
            text: footerModel.running ? footerModel.cancelLabel : footerModel.homeLabel
            onClicked: footerModel.running ? footerModel.cancel() : footerModel.leave()
        }
    }
}
