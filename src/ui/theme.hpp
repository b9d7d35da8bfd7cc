#pragma once

#include <cstdint>
#include <string>

namespace tessaport {

enum class ThemeType { light, dark };

// One of the two fixed themes; the toolkit derives the colour scheme from the seed.
struct Theme {
    bool dark = false;
    std::uint32_t seedColor = 0; // ARGB
    std::uint32_t backgroundColor = 0; // ARGB
    // Families of the large title and large body styles; empty keeps the toolkit's.
    std::string largeTitleFamily;
    std::string largeBodyFamily;
};

// The light theme for `light`, the dark one for anything else.
Theme themeFor(ThemeType type);
ThemeType currentThemeType();
const Theme& currentTheme();
// Changes the theme in force; whoever calls it notifies the AppState.
void applyThemeType(ThemeType type);

} // namespace tessaport
