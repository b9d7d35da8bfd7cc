import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// One box per character of a code. Digits keep their order in any direction.
Row {
    id: boxes
    property string text
    spacing: 8
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Repeater {
        model: boxes.text.length
        delegate: CodeBox {
            required property int index
            character: boxes.text.charAt(index)
        }
    }
}
