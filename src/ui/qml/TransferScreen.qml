import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessaport

// A transfer once its item list is known: title, counts, and Cancel or Home.
Page {
    id: screen
    objectName: "transferScreen"
    focus: true

    TransferScreenViewModel {
        id: screenModel
    }
    property alias viewModel: screenModel

    function leave() {
        if (screenModel.leave()) {
            StackView.view.pop()
        }
    }

    StackView.onActivated: forceActiveFocus()
    Keys.onBackPressed: (event) => {
        event.accepted = true
        screen.leave()
    }

    header: ItemDelegate {
        objectName: "transferHeader"
        contentItem: Label {
            text: "\u2190  " + screenModel.title
            font.pixelSize: 20
        }
        onClicked: {
            if (screenModel.running) {
                screenModel.cancel()
            } else {
                screen.leave()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        Label {
            objectName: "fileCount"
            visible: screenModel.showFileCount
            text: screenModel.fileCountText
        }
        Label {
            objectName: "byteCount"
            text: screenModel.bytesText
        }
        Item {
            Layout.fillHeight: true
        }
        Button {
            objectName: "transferFooterButton"
            font.capitalization: Font.MixedCase
            Layout.fillWidth: true
            text: screenModel.running ? screenModel.cancelLabel : screenModel.homeLabel
            onClicked: screenModel.running ? screenModel.cancel() : screen.leave()
        }
    }
}
