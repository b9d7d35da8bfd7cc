import QtQuick
import QtQuick.Controls

// Asked by the back action while a task runs; "Yes" cancels it.
Dialog {
    id: dialog
    objectName: "cancelSendingDialog"
    readonly property string question: "Are you sure you want to cancel sending the file?"

    title: "Cancel Sending"
    modal: true
    // Escape reaches a popup only while it has the focus.
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(320, Overlay.overlay ? Overlay.overlay.width - 32 : 320)

    Label {
        width: parent.width
        text: dialog.question
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        Button {
            objectName: "cancelSendingNo"
            font.capitalization: Font.MixedCase
            text: "No"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "cancelSendingYes"
            font.capitalization: Font.MixedCase
            text: "Yes"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
