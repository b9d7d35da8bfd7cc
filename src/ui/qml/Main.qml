import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tessaport

// The root of the window: theme, text direction and the page stack.
ApplicationWindow {
    id: window
    objectName: "rootWindow"
    title: ""
    width: 400
    height: 600
    minimumWidth: 350
    minimumHeight: 500

    Material.theme: AppState.dark ? Material.Dark : Material.Light
    Material.primary: AppState.seedColor
    Material.accent: AppState.seedColor
    Material.background: AppState.backgroundColor
    color: AppState.backgroundColor

    StackView {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        LayoutMirroring.enabled: AppState.rightToLeft
        LayoutMirroring.childrenInherit: true
        initialItem: homeScreen
    }

    Component {
        id: homeScreen
        HomeScreen {}
    }

    // Below the pages rather than over them: a notice never hides a control.
    footer: Notice {
        id: notice
        objectName: "notice"
    }

    // Closing over a running transfer asks first, as the back action does.
    ClosingGuard {
        id: closingGuard
    }
    property bool closeConfirmed: false
    onClosing: (close) => {
        if (closingGuard.transferRunning && !closeConfirmed) {
            close.accepted = false
            closeDialog.open()
        }
    }
    CancelSendingDialog {
        id: closeDialog
        objectName: "closeDuringTransferDialog"
        onAccepted: {
            closingGuard.cancelTransfer()
            window.closeConfirmed = true
            window.close()
        }
    }

    function showNotice(message) {
        notice.show(message)
    }

    // A fresh home screen in place of every page: a finished transfer's
    // screens have nothing more to show, and a home screen left below would
    // open a second transfer screen for the next transfer.
    function goHome() {
        stack.replace(null, homeScreen)
    }
}
