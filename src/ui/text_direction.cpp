/*
 * Keeps one text direction for the whole process in a function-local static, which the getter
 * copies out and the setter overwrites.
 */
#include "ui/text_direction.hpp"

namespace tessaport {

namespace {

TextDirection& direction()
{
    static TextDirection current = TextDirection::leftToRight;
    return current;
}

} // namespace

TextDirection currentTextDirection()
{
    return direction();
}

void setCurrentTextDirection(TextDirection newDirection)
{
    direction() = newDirection;
}

} // namespace tessaport
