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
    implicitHeight: rowModel.isSendFile ? fileRow.implicitHeight + 8 : textRow.implicitHeight + 8

    SendRowViewModel {
        id: rowModel
        index: row.index
    }
    property alias viewModel: rowModel

    Label {
        id: textRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: !rowModel.isSendFile
        text: rowModel.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }

    RowLayout {
        id: fileRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: rowModel.isSendFile
        spacing: 10

        ItemBadge {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            picture: rowModel.thumbnail
            badgeText: rowModel.extText
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                objectName: "rowName"
                Layout.fillWidth: true
                text: rowModel.name
                textFormat: Text.PlainText
                maximumLineCount: 2
                wrapMode: Text.WrapAnywhere
                elide: Text.ElideRight
            }
            Label {
                objectName: "rowSize"
                text: rowModel.sizeText
                opacity: 0.7
                font.pixelSize: 12
            }
        }

        ToolButton {
            objectName: "removeButton"
            text: "\u00D7"
            font.pixelSize: 20
            onClicked: rowModel.remove()
        }
    }
}
