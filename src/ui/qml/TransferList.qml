import QtQuick
import QtQuick.Controls
import Tessaport

// The items of the transfer, one row each, following the item in transfer.
ListView {
    id: list
    objectName: "transferList"
    clip: true
    spacing: 6
    model: listModel
    ScrollBar.vertical: ScrollBar {}

    signal noticeRequested(string message)

    // Rows are only built as they come into view; the move to the current one
    // is short enough to land within a frame.
    readonly property int followMoveMs: 1

    TransferListViewModel {
        id: listModel
        onFollowRequested: (index) => list.follow(index)
        onNoticeRequested: (message) => list.noticeRequested(message)
    }
    property alias viewModel: listModel

    function follow(index) {
        if (index < 0 || index >= count) {
            return
        }
        const from = contentY
        positionViewAtIndex(index, ListView.Contain)
        const to = contentY
        if (from === to) {
            return
        }
        contentY = from
        followAnimation.to = to
        followAnimation.restart()
    }

    NumberAnimation {
        id: followAnimation
        target: list
        property: "contentY"
        duration: list.followMoveMs
        easing.type: Easing.InOutQuad
    }

    delegate: TransferRow {
        id: transferRow
        width: ListView.view.width
        onClicked: listModel.open(transferRow.index)
    }
}
