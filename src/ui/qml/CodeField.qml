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
            delegate: Rectangle {
                required property int index
                readonly property bool current: input.activeFocus && index === Math.min(input.text.length, field.length - 1)
                width: 38
                height: 46
                radius: 8
                color: "transparent"
                opacity: field.enabled ? 1 : 0.4
                border.width: current ? 2 : 1
                border.color: current ? Material.accentColor : Material.hintTextColor
                Label {
                    anchors.centerIn: parent
                    text: input.text.charAt(parent.index)
                    font.pixelSize: 22
                }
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
