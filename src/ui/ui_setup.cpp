#include "ui/ui_setup.hpp"

#include <QCoreApplication>
#include <QQuickStyle>

// Generated from the QML_ELEMENT classes with the module "Tessaport".
void qml_register_types_Tessaport();

namespace tessaport {

namespace {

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
    // The module registers itself once linked in; from a static library the
    // linker keeps it only if something refers to it.
    volatile auto registration = &qml_register_types_Tessaport;
    Q_UNUSED(registration);
}

} // namespace tessaport
