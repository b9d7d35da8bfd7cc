import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Tessaport

// The upper card: picking items, then the code and its state.
Card {
    id: panel
    objectName: "sendPanel"

    required property SendPanelViewModel viewModel
    signal noticeRequested(string message)

    // The add actions stand side by side only above this width.
    readonly property int rowLayoutMinWidth: 270

    function pickFiles() {
        if (PickerOverride.active) {
            PickerOverride.countFilePick()
            viewModel.addFiles(PickerOverride.files)
        } else {
            fileDialog.open()
        }
    }

    function pickFolder() {
        if (PickerOverride.active) {
            PickerOverride.countFolderPick()
            viewModel.addFolder(PickerOverride.folder)
        } else {
            folderDialog.open()
        }
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 8

        PanelHeader {
            Layout.fillWidth: true
            icon: panel.viewModel.icon
            title: panel.viewModel.title
            subtitle: panel.viewModel.subtitle
        }

        ColumnLayout {
            objectName: "codeSection"
            Layout.fillWidth: true
            visible: panel.viewModel.showCodeSection
            spacing: 6

            CodeBoxes {
                objectName: "sendCode"
                Layout.alignment: Qt.AlignHCenter
                text: panel.viewModel.codeText
            }

            // The web page's address for a phone's camera: black on white
            // with a quiet zone whatever the theme, in whole pixels per module.
            Canvas {
                id: qrCode
                objectName: "sendQrCode"
                readonly property var rows: panel.viewModel.qrRows
                readonly property int quietZone: 2
                readonly property int moduleSize: 4
                Layout.alignment: Qt.AlignHCenter
                visible: rows.length > 0
                implicitWidth: (rows.length + 2 * quietZone) * moduleSize
                implicitHeight: implicitWidth
                onRowsChanged: requestPaint()
                onPaint: {
                    const context = getContext("2d")
                    context.fillStyle = "white"
                    context.fillRect(0, 0, width, height)
                    context.fillStyle = "black"
                    for (let y = 0; y < rows.length; ++y) {
                        for (let x = 0; x < rows[y].length; ++x) {
                            if (rows[y][x] === "1")
                                context.fillRect((x + quietZone) * moduleSize, (y + quietZone) * moduleSize,
                                                 moduleSize, moduleSize)
                        }
                    }
                }
            }

            Button {
                objectName: "sendCancelButton"
                font.capitalization: Font.MixedCase
                Layout.alignment: Qt.AlignHCenter
                visible: panel.viewModel.showCancel
                text: panel.viewModel.cancelLabel
                onClicked: panel.viewModel.cancel()
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                visible: panel.viewModel.showRetry
                Button {
                    objectName: "retryButton"
                    font.capitalization: Font.MixedCase
                    text: panel.viewModel.retryLabel
                    onClicked: panel.viewModel.retry()
                }
                Button {
                    objectName: "failedCancelButton"
                    font.capitalization: Font.MixedCase
                    text: panel.viewModel.cancelLabel
                    onClicked: panel.viewModel.cancel()
                }
            }

            ProgressBar {
                objectName: "sendProgress"
                Layout.fillWidth: true
                from: 0
                to: 100
                indeterminate: !panel.viewModel.hasProgressValue
                value: panel.viewModel.progressValue
            }

            Label {
                objectName: "sendStatusText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: panel.viewModel.statusText
            }
        }

        GridLayout {
            id: addActions
            objectName: "addActions"
            Layout.fillWidth: true
            visible: panel.viewModel.showAddFiles || panel.viewModel.showAddFolder
            columns: panel.availableWidth > panel.rowLayoutMinWidth ? 2 : 1
            columnSpacing: 8
            rowSpacing: 0

            Button {
                objectName: "addFilesButton"
                font.capitalization: Font.MixedCase
                Layout.fillWidth: true
                visible: panel.viewModel.showAddFiles
                text: panel.viewModel.addFilesLabel
                icon.source: "qrc:/assets/icons/add_icon.png"
                onClicked: panel.pickFiles()
            }
            Button {
                objectName: "addFolderButton"
                font.capitalization: Font.MixedCase
                Layout.fillWidth: true
                visible: panel.viewModel.showAddFolder
                text: panel.viewModel.addFolderLabel
                icon.source: "qrc:/assets/icons/add_icon.png"
                onClicked: panel.viewModel.requestFolder()
            }
        }

        // A chip that looks pressable: tinted, outlined, a send arrow, a hand cursor.
        ItemDelegate {
            id: suggestionChip
            objectName: "suggestionChip"
            Layout.fillWidth: true
            visible: panel.viewModel.showSuggestion
            hoverEnabled: true
            leftPadding: 14
            rightPadding: 14
            background: Rectangle {
                radius: height / 2
                color: Qt.rgba(Material.accentColor.r, Material.accentColor.g, Material.accentColor.b,
                               suggestionChip.down ? 0.28 : suggestionChip.hovered || suggestionChip.visualFocus ? 0.2 : 0.12)
                border.width: suggestionChip.visualFocus ? 2 : 1
                border.color: Material.accentColor
            }
            contentItem: RowLayout {
                spacing: 8
                Label {
                    Layout.fillWidth: true
                    text: panel.viewModel.suggestionText
                    textFormat: Text.PlainText
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                }
                Label {
                    // Points the way the text goes in either direction.
                    text: panel.LayoutMirroring.enabled ? "\u25C0" : "\u25B6"
                    color: Material.accentColor
                }
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
            onClicked: panel.viewModel.acceptSuggestion()
        }
    }

    // The desktop's own dialogs where Qt has a platform theme for them
    // (portal or GTK), else Qt's own inside the window.
    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        fileMode: FileDialog.OpenFiles
        onAccepted: panel.viewModel.addFiles(selectedFiles.map(url => url.toString()))
    }

    FolderDialog {
        id: folderDialog
        objectName: "folderDialog"
        onAccepted: panel.viewModel.addFolder(selectedFolder.toString())
    }

    Connections {
        target: panel.viewModel
        function onFolderPickerRequested() {
            panel.pickFolder()
        }
        function onNoticeRequested(message) {
            panel.noticeRequested(message)
        }
    }
}
