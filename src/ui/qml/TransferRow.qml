import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessaport

// One item of the transfer: a text as its text, or a file with its picture,
// name, bar, sizes and outcome; tapping a file opens it.
ItemDelegate {
    id: row
    objectName: "transferRow"
    required property int index
    signal noticeRequested(string message)

    TransferRowViewModel {
        id: rowModel
        index: row.index
        onNoticeRequested: (message) => row.noticeRequested(message)
    }
    property alias viewModel: rowModel

    padding: 6
    // A text row is not tappable: no press feedback, and a tap opens nothing.
    background.visible: !rowModel.isText
    onClicked: rowModel.open()

    contentItem: Item {
        implicitHeight: rowModel.isText ? textRow.implicitHeight : fileRow.implicitHeight

        Label {
            id: textRow
            objectName: "rowText"
            anchors.left: parent.left
            anchors.right: parent.right
            visible: rowModel.isText
            text: rowModel.textContent
            wrapMode: Text.Wrap
            // Shown as it came, never read as markup.
            textFormat: Text.PlainText
        }

        RowLayout {
            id: fileRow
            anchors.left: parent.left
            anchors.right: parent.right
            visible: !rowModel.isText
            spacing: 10

            ItemBadge {
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                Layout.alignment: Qt.AlignTop
                picture: rowModel.thumbnail
                badgeText: rowModel.extText
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "transferRowName"
                    Layout.fillWidth: true
                    text: rowModel.name
                    textFormat: Text.PlainText
                    maximumLineCount: 2
                    wrapMode: Text.WrapAnywhere
                    elide: Text.ElideRight
                }
                ProgressBar {
                    objectName: "transferRowBar"
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: rowModel.fraction
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "transferRowSize"
                        Layout.fillWidth: true
                        text: rowModel.sizeText
                        font.pixelSize: 12
                        opacity: 0.7
                    }
                    Label {
                        objectName: "transferRowStatus"
                        text: rowModel.statusText
                        font.pixelSize: 12
                    }
                }
            }
        }
    }
}
