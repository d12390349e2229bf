// How the window's design size meets a screen: kept, fixed, where the screen's available
// area holds it with the window frame; otherwise bounded by that area and resizable. Pure.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace korvane {

struct WindowFit {
    QSize size;     // the client size to take now
    QSize minimum;  // the smallest client size the user may make it
    QSize maximum;  // the largest (the available area less the frame)
    bool resizable; // false: fixed at the design size
    bool operator==(const WindowFit&) const = default;
};

// design: the client size as designed; smallest: the client size below which controls would
// be lost (the list keeps a few rows); current: the client size now (a resizable window
// keeps the user's size while it still fits); available: the screen's available area;
// frame: what the window frame adds on each side. Everything in logical pixels.
WindowFit fitWindow(QSize design, QSize smallest, QSize current, QRect available, QMargins frame);

// The top-left of a window of this frame size moved, as little as it can, to lie inside
// the available area (its top-left corner wins where it cannot lie wholly inside).
QPoint keepInside(QRect frame, QRect available);

} // namespace korvane
