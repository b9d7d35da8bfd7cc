import QtQuick
import QtQuick.Controls

// Asked before the folder picker where folder access is not yet granted.
// Every way of closing it answers once: "Allow" or not.
Dialog {
    id: dialog
    objectName: "allowPermissionDialog"
    readonly property string question: "\"Tessaport\" Would like to Access Your Folders?"
    property bool allowed: false

    signal answered(bool allowed)

    title: "Allow Permission"
    modal: true
    // Escape reaches a popup only while it has the focus.
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(320, Overlay.overlay ? Overlay.overlay.width - 32 : 320)

    onAboutToShow: allowed = false
    onAccepted: allowed = true
    onClosed: answered(allowed)

    Label {
        width: parent.width
        text: dialog.question
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        Button {
            objectName: "dontAllowButton"
            font.capitalization: Font.MixedCase
            text: "Don't Allow"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "allowButton"
            font.capitalization: Font.MixedCase
            text: "Allow"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
