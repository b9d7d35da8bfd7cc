/*
 * Maps requested font weights to the lighter ones drawn, and gives the application font the mapped
 * default, 500 drawn as 400.
 */
#include "ui/typography.hpp"

#include <QFont>
#include <QGuiApplication>

namespace tessaport {

int renderedWeight(int requested)
{
    // The step starts exactly at 400: 399 stays 399, while 400 becomes 300.
    return requested >= 400 ? requested - 100 : requested;
}

void setUpTypography()
{
    QFont font = QGuiApplication::font();
    font.setWeight(static_cast<QFont::Weight>(renderedWeight(defaultRequestedWeight)));
    QGuiApplication::setFont(font);
}

} // namespace tessaport
