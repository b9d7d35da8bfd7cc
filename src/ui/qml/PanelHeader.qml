import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessaport

// A card's header: its icon, then the title with the subtitle below.
RowLayout {
    id: header
    property string icon
    property string title
    property string subtitle
    spacing: 12

    Image {
        Layout.preferredWidth: 44
        Layout.preferredHeight: 44
        source: header.icon === "" ? "" : "qrc:/" + header.icon
        fillMode: Image.PreserveAspectFit
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Label {
            Layout.fillWidth: true
            text: header.title
            font.pixelSize: 18
            font.weight: AppState.fontWeight(700)
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }
        Label {
            Layout.fillWidth: true
            text: header.subtitle
            font.family: AppState.bodyFontFamily
            opacity: 0.7
            wrapMode: Text.Wrap
        }
    }
}
