import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tessaport

// The lower card: the code field that starts receiving at its sixth digit.
Card {
    id: panel
    objectName: "receivePanel"
    visible: receiveModel.panelVisible

    ReceivePanelViewModel {
        id: receiveModel
    }
    property alias viewModel: receiveModel

    // A new generation means a new, empty field.
    readonly property int fieldGeneration: receiveModel.fieldGeneration
    onFieldGenerationChanged: codeField.clear()

    // Typing a code is what the home screen expects first.
    function focusCode() {
        codeField.focusInput()
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 8

        PanelHeader {
            Layout.fillWidth: true
            icon: receiveModel.icon
            title: receiveModel.title
            subtitle: receiveModel.subtitle
        }

        CodeField {
            id: codeField
            Layout.alignment: Qt.AlignHCenter
            length: receiveModel.codeLength
            enabled: receiveModel.fieldEnabled
            onEdited: (text) => receiveModel.codeEdited(text)
            onPasteOffered: receiveModel.allowPaste()
        }

        Button {
            objectName: "addPermissionButton"
            font.capitalization: Font.MixedCase
            visible: receiveModel.showAddPermission
            text: receiveModel.addPermissionLabel
            icon.source: "qrc:/assets/icons/add_icon.png"
            onClicked: receiveModel.checkPermission()
        }

        Label {
            objectName: "receiveErrorText"
            Layout.fillWidth: true
            visible: receiveModel.errorText !== ""
            text: receiveModel.errorText
            color: "#E53935"
            horizontalAlignment: Text.AlignHCenter
        }

        RowLayout {
            objectName: "preparingRow"
            Layout.alignment: Qt.AlignHCenter
            visible: receiveModel.isRunning
            BusyIndicator {
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                running: visible
            }
            Label {
                text: receiveModel.preparingLabel
            }
        }
    }

    Connections {
        target: receiveModel
        function onShakeRequested() {
            codeField.shake()
            codeField.focusInput()
        }
        function onCodeComplete() {
            Qt.inputMethod.hide()
        }
    }
}
