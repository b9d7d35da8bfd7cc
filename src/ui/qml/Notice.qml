import QtQuick
import QtQuick.Controls

// A short message floating above the bottom edge for four seconds; a swipe
// down dismisses it.
Popup {
    id: notice
    readonly property int shownMs: 4000
    property string message

    function show(text) {
        message = text
        open()
        timer.restart()
    }

    x: 16
    y: parent ? parent.height - height - 24 : 0
    width: parent ? parent.width - 32 : 300
    closePolicy: Popup.NoAutoClose
    padding: 12

    background: Rectangle {
        radius: 6
        color: "#323232"
    }

    contentItem: Label {
        objectName: "noticeText"
        text: notice.message
        textFormat: Text.PlainText
        color: "white"
        elide: Text.ElideRight
        maximumLineCount: 1

        DragHandler {
            target: null
            xAxis.enabled: false
            onActiveChanged: {
                if (!active && centroid.scenePosition.y > centroid.scenePressPosition.y) {
                    notice.close()
                }
            }
        }
    }

    Timer {
        id: timer
        interval: notice.shownMs
        onTriggered: notice.close()
    }
}
