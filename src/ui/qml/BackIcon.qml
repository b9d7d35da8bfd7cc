import QtQuick
import QtQuick.Controls.Material
import QtQuick.Shapes

// The back arrow, in the text colour, pointing the way back in either direction.
Shape {
    id: icon
    property color color: Material.foreground
    property bool pointsRight: false

    implicitWidth: 24
    implicitHeight: 24
    // Smooth edges without the newer curve renderer.
    layer.enabled: true
    layer.samples: 4
    transform: Scale {
        origin.x: icon.width / 2
        xScale: icon.pointsRight ? -1 : 1
    }

    ShapePath {
        strokeWidth: 0
        strokeColor: "transparent"
        fillColor: icon.color
        PathSvg {
            path: "M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20v-2z"
        }
    }
}
