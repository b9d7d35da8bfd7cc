import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// Six boxes over one hidden text input: digits keyboard, "done" action, paste
// allowed, and a shake for a code that was not accepted.
Item {
    id: field
    objectName: "codeField"

    property int length: 6
    property alias text: input.text
    // How often the field has shaken; the animation itself is just for the eye.
    property int shakes: 0
    readonly property bool shaking: shakeAnimation.running
    property real shakeOffset: 0

    signal edited(string text)
    signal pasteOffered()

    function clear() {
        input.clear()
    }
    function focusInput() {
        input.forceActiveFocus()
    }
    function shake() {
        shakes += 1
        shakeAnimation.restart()
    }

    implicitWidth: boxes.implicitWidth
    implicitHeight: boxes.implicitHeight
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    TextInput {
        id: input
        objectName: "codeInput"
        anchors.fill: parent
        opacity: 0
        enabled: field.enabled
        maximumLength: field.length
        activeFocusOnTab: true
        inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
        EnterKey.type: Qt.EnterKeyDone
        onTextEdited: field.edited(text)
        Keys.onPressed: (event) => {
            if (event.matches(StandardKey.Paste)) {
                field.pasteOffered()
            }
        }
    }

    Row {
        id: boxes
        x: field.shakeOffset
        spacing: 8
        Repeater {
            model: field.length
            delegate: CodeBox {
                required property int index
                current: input.activeFocus && index === Math.min(input.text.length, field.length - 1)
                opacity: field.enabled ? 1 : 0.4
                character: input.text.charAt(index)
                Rectangle {
                    // The cursor of the box that takes the next character.
                    visible: parent.current && input.text.length < field.length
                    anchors.centerIn: parent
                    width: 2
                    height: 24
                    color: Material.accentColor
                }
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: field.enabled
        onClicked: input.forceActiveFocus()
    }

    SequentialAnimation {
        id: shakeAnimation
        loops: 2
        NumberAnimation { target: field; property: "shakeOffset"; to: -10; duration: 50 }
        NumberAnimation { target: field; property: "shakeOffset"; to: 10; duration: 100 }
        NumberAnimation { target: field; property: "shakeOffset"; to: 0; duration: 50 }
    }
}
