import QtQuick
import QtQuick.Controls
import Tessaport

// The entries chosen for sending, one row each, scrolling on its own.
ListView {
    id: list
    objectName: "sendList"
    visible: listModel.hasEntries
    clip: true
    spacing: 4
    model: listModel
    ScrollBar.vertical: ScrollBar {}

    SendListViewModel {
        id: listModel
    }

    delegate: SendRow {
        id: sendRow
        width: ListView.view.width
        onRemoveRequested: listModel.remove(sendRow.index)
    }
}
