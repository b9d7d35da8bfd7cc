#include "ui/ui_setup.hpp"

#include "ui/app_state.hpp"
#include "ui/closing_guard.hpp"
#include "ui/home_view_model.hpp"
#include "ui/picker_override.hpp"
#include "ui/receive_panel_view_model.hpp"
#include "ui/send_list_view_model.hpp"
#include "ui/send_panel_view_model.hpp"
#include "ui/send_row_view_model.hpp"
#include "ui/transfer_footer_view_model.hpp"
#include "ui/transfer_header_view_model.hpp"
#include "ui/transfer_list_view_model.hpp"
#include "ui/transfer_row_view_model.hpp"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickStyle>

namespace tessaport {

namespace {

constexpr const char* moduleName = "Tessaport";
constexpr const char* organisationName = "Tessaport";
constexpr const char* applicationName = "Tessaport";

} // namespace

void prepareToolkit()
{
    QQuickStyle::setStyle("Material");
    QCoreApplication::setOrganizationName(organisationName);
    QCoreApplication::setApplicationName(applicationName);
}

void registerUiTypes()
{
    qmlRegisterType<HomeViewModel>(moduleName, 1, 0, "HomeViewModel");
    qmlRegisterUncreatableType<SendPanelViewModel>(moduleName, 1, 0, "SendPanelViewModel",
                                                   "made by the home screen's view model");
    qmlRegisterType<ReceivePanelViewModel>(moduleName, 1, 0, "ReceivePanelViewModel");
    qmlRegisterType<SendListViewModel>(moduleName, 1, 0, "SendListViewModel");
    qmlRegisterType<SendRowViewModel>(moduleName, 1, 0, "SendRowViewModel");
    qmlRegisterType<TransferHeaderViewModel>(moduleName, 1, 0, "TransferHeaderViewModel");
    qmlRegisterType<TransferListViewModel>(moduleName, 1, 0, "TransferListViewModel");
    qmlRegisterType<TransferRowViewModel>(moduleName, 1, 0, "TransferRowViewModel");
    qmlRegisterType<TransferFooterViewModel>(moduleName, 1, 0, "TransferFooterViewModel");
    qmlRegisterType<ClosingGuard>(moduleName, 1, 0, "ClosingGuard");
    qmlRegisterSingletonType<PickerOverride>(moduleName, 1, 0, "PickerOverride", [](QQmlEngine*, QJSEngine*) {
        PickerOverride* shared = &PickerOverride::instance();
        QJSEngine::setObjectOwnership(shared, QJSEngine::CppOwnership);
        return shared;
    });
    // One per engine: creating it restores the theme and applies the device's language.
    qmlRegisterSingletonType<AppState>(moduleName, 1, 0, "AppState", [](QQmlEngine*, QJSEngine*) -> QObject* {
        auto state = new AppState;
        state->followDeviceLanguage();
        return state;
    });
}

} // namespace tessaport
