import QtQuick
import QtQuick.Controls

// A short message in a strip of its own at the foot of the window for four
// seconds. The page above makes room for it, so it never covers a control; a
// swipe down or a click dismisses it.
Rectangle {
    id: notice
    readonly property int shownMs: 4000
    property string message
    property bool opened: false

    function show(text) {
        message = text
        opened = true
        timer.restart()
    }
    function close() {
        opened = false
    }

    implicitHeight: opened ? noticeText.implicitHeight + 24 : 0
    visible: height > 0
    clip: true
    color: "#323232"
    Behavior on implicitHeight {
        NumberAnimation { duration: 120 }
    }

    Label {
        id: noticeText
        objectName: "noticeText"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        text: notice.message
        textFormat: Text.PlainText
        color: "white"
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    TapHandler {
        onTapped: notice.close()
    }
    DragHandler {
        target: null
        xAxis.enabled: false
        onActiveChanged: {
            if (!active && centroid.scenePosition.y > centroid.scenePressPosition.y) {
                notice.close()
            }
        }
    }

    Timer {
        id: timer
        interval: notice.shownMs
        onTriggered: notice.close()
    }
}
