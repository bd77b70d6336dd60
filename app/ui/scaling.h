// Dialog geometry is designed at 96 DPI; every pixel length is multiplied by
// the widget's scale factor.
#pragma once

class QWidget;

namespace ui {

// The widget's logical vertical DPI divided by 96, or 1 when that is below 1.
float scaleFactor(const QWidget *widget);

// n x s rounded to the nearest integer, halves up (for the positive lengths
// of the dialogs this is also rounding half away from zero).
inline int scaled(int n, float s)
{
    return static_cast<int>(static_cast<float>(n) * s + 0.5f);
}

// v x s cut to an integer (the few lengths that are truncated, not rounded).
inline int scaledDown(double v, float s)
{
    return static_cast<int>(v * static_cast<double>(s));
}

} // namespace ui
