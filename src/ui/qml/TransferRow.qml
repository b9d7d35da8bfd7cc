import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessaport

// One item of the transfer: a text as its text, or a file with its picture,
// name, bar, sizes and outcome; a tap on a file is the list's to answer.
ItemDelegate {
    id: row
    objectName: "transferRow"
    required property int index
    required property string name
    required property bool isText
    required property string extText
    required property double fraction
    required property string sizeText
    required property string statusText
    required property string textContent
    required property string thumbnail

    padding: 6
    // A text row is not tappable: no press feedback, and a tap opens nothing.
    background.visible: !row.isText

    contentItem: Item {
        implicitHeight: row.isText ? textRow.implicitHeight : fileRow.implicitHeight

        Label {
            id: textRow
            objectName: "rowText"
            anchors.left: parent.left
            anchors.right: parent.right
            visible: row.isText
            text: row.textContent
            wrapMode: Text.Wrap
            // Shown as it came, never read as markup.
            textFormat: Text.PlainText
        }

        RowLayout {
            id: fileRow
            anchors.left: parent.left
            anchors.right: parent.right
            visible: !row.isText
            spacing: 10

            ItemBadge {
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                Layout.alignment: Qt.AlignTop
                picture: row.thumbnail
                badgeText: row.extText
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "transferRowName"
                    Layout.fillWidth: true
                    text: row.name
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
                    value: row.fraction
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "transferRowSize"
                        Layout.fillWidth: true
                        text: row.sizeText
                        font.pixelSize: 12
                        opacity: 0.7
                    }
                    Label {
                        objectName: "transferRowStatus"
                        text: row.statusText
                        font.pixelSize: 12
                    }
                }
            }
        }
    }
}
