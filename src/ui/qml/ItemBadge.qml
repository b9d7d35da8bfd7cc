import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// An item's picture, or a round badge with its extension while there is none.
Item {
    id: badge
    property string picture
    property string badgeText

    Image {
        id: image
        anchors.fill: parent
        source: badge.picture
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        sourceSize.width: 96
        visible: status === Image.Ready
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        visible: image.status !== Image.Ready
        color: Material.accentColor
        Label {
            anchors.fill: parent
            anchors.margins: 4
            text: badge.badgeText
            color: "white"
            font.pixelSize: 11
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
}
