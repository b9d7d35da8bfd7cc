#pragma once

namespace tessaport {

enum class TextDirection { leftToRight, rightToLeft };

// The direction of everything inside the window; starts left to right.
TextDirection currentTextDirection();
void setCurrentTextDirection(TextDirection direction);

} // namespace tessaport
