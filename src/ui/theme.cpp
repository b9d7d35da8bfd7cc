/*
 * Keeps the theme type in force and the theme built from it together in one function-local static,
 * which starts as light when first used.
 */
#include "ui/theme.hpp"

namespace tessaport {

namespace {

struct ThemeState {
    ThemeType type = ThemeType::light;
    Theme theme = themeFor(ThemeType::light);
};

ThemeState& themeState()
{
    static ThemeState state;
    return state;
}

} // namespace

Theme themeFor(ThemeType type)
{
    if (type == ThemeType::light) {
        return Theme{.dark = false,
                     .seedColor = 0xFF2196F3,
                     .backgroundColor = 0xFFFFFFFF,
                     .largeTitleFamily = "ABeeZee",
                     .largeBodyFamily = "Abel"};
    }
    return Theme{.dark = true, .seedColor = 0xFF16B9FD, .backgroundColor = 0xFF161616};
}

ThemeType currentThemeType()
{
    return themeState().type;
}

const Theme& currentTheme()
{
    return themeState().theme;
}

void applyThemeType(ThemeType type)
{
    // Both fields change together so that they agree. currentTheme hands out a reference into this
    // state, so a reference kept from before shows the new values.
    themeState().type = type;
    themeState().theme = themeFor(type);
}

} // namespace tessaport
