import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessaport

// The transfer screen's header: a back row with the title, then the counts.
ColumnLayout {
    id: header
    spacing: 0

    signal closeScreen()

    TransferHeaderViewModel {
        id: headerModel
        onCloseScreen: header.closeScreen()
    }
    property alias viewModel: headerModel

    ItemDelegate {
        objectName: "transferHeader"
        Layout.fillWidth: true
        contentItem: RowLayout {
            spacing: 12
            BackIcon {
                objectName: "backIcon"
                pointsRight: AppState.rightToLeft
            }
            Label {
                objectName: "transferTitle"
                Layout.fillWidth: true
                text: headerModel.title
                font.pixelSize: 20
                font.family: AppState.titleFontFamily
                font.weight: AppState.fontWeight(700)
            }
        }
        onClicked: headerModel.tap()
    }

    Label {
        objectName: "fileCount"
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        visible: headerModel.showFileCount
        text: headerModel.fileCountText
    }

    Label {
        objectName: "byteCount"
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 8
        text: headerModel.bytesText
        opacity: 0.7
    }

    // The same on both screens means nothing in between changed the connection.
    Label {
        objectName: "checkText"
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 8
        visible: text !== ""
        text: headerModel.checkText
    }
}
