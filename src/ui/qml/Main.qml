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
        initialItem: HomeScreen {}
    }

    Notice {
        id: notice
        objectName: "notice"
    }

    function showNotice(message) {
        notice.show(message)
    }
}
