import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessaport

// One entry of the send list: a text, or a file or folder with its picture,
// name, size and a remove button.
Item {
    id: row
    objectName: "sendRow"
    required property int index
    required property string name
    required property string sizeText
    required property string extText
    required property string text
    required property string thumbnail
    required property bool isSendFile
    signal removeRequested()
    implicitHeight: row.isSendFile ? fileRow.implicitHeight + 8 : textRow.implicitHeight + 8

    Label {
        id: textRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: !row.isSendFile
        text: row.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }

    RowLayout {
        id: fileRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: row.isSendFile
        spacing: 10

        ItemBadge {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            picture: row.thumbnail
            badgeText: row.extText
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                objectName: "rowName"
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                maximumLineCount: 2
                wrapMode: Text.WrapAnywhere
                elide: Text.ElideRight
            }
            Label {
                objectName: "rowSize"
                text: row.sizeText
                opacity: 0.7
                font.pixelSize: 12
            }
        }

        ToolButton {
            objectName: "removeButton"
            text: "\u00D7"
            font.pixelSize: 20
            onClicked: row.removeRequested()
        }
    }
}
