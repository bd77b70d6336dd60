/*
 * Turns a widget's DPI into a factor: 120 gives 1.25, 72 gives 1.
 */
#include "scaling.h"

#include <QWidget>

namespace ui {

float scaleFactor(const QWidget *widget)
{
    const float s = static_cast<float>(widget->logicalDpiY()) / 96.0f;
    return s < 1.0f ? 1.0f : s;
}

} // namespace ui
