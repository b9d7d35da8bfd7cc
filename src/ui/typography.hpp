#pragma once

namespace tessaport {

// The weight a text names when it names none, for every style role.
inline constexpr int defaultRequestedWeight = 500;

// The weight drawn for a requested one: every weight from 400 up is drawn one
// step lighter (400 -> 300, 500 -> 400, ... 900 -> 800).
int renderedWeight(int requested);
// Makes the application font use the rendered default weight.
void setUpTypography();

} // namespace tessaport
