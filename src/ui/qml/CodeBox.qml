import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// One character of a code, drawn alike where a code is shown and where it is typed.
Rectangle {
    id: box
    property string character
    // The box that takes the next typed character.
    property bool current: false

    width: 38
    height: 46
    radius: 8
    color: Qt.rgba(Material.accentColor.r, Material.accentColor.g, Material.accentColor.b, 0.08)
    border.width: current ? 2 : 1
    border.color: current ? Material.accentColor : Qt.rgba(Material.accentColor.r, Material.accentColor.g,
                                                           Material.accentColor.b, 0.55)

    Label {
        anchors.centerIn: parent
        text: box.character
        font.pixelSize: 22
        font.weight: Font.DemiBold
    }
}
