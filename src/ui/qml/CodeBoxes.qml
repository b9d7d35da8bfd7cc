import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// One box per character of a code. Digits keep their order in any direction.
Row {
    id: boxes
    property string text
    spacing: 6
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Repeater {
        model: boxes.text.length
        delegate: Rectangle {
            required property int index
            width: 34
            height: 42
            radius: 6
            color: "transparent"
            border.width: 1
            border.color: Material.accentColor
            Label {
                anchors.centerIn: parent
                text: boxes.text.charAt(parent.index)
                font.pixelSize: 22
            }
        }
    }
}
