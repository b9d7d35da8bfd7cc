import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Tessaport

// A raised panel with rounded corners: the send and the receive panels.
Frame {
    id: card
    padding: 14

    background: Rectangle {
        radius: 14
        color: AppState.dark ? Qt.lighter(AppState.backgroundColor, 1.35) : "#ffffff"
        border.width: AppState.dark ? 1 : 0
        border.color: Qt.rgba(1, 1, 1, 0.08)

        layer.enabled: card.enabled
        layer.effect: ElevationEffect {
            elevation: 3
        }
    }
}
