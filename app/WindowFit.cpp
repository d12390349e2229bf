// Fitting the window to its screen (see WindowFit.h).
#include "app/WindowFit.h"

#include <algorithm>

namespace korvane {

WindowFit fitWindow(QSize design, QSize smallest, QSize current, QRect available, QMargins frame) {
    const QSize room(std::max(1, available.width() - frame.left() - frame.right()),
                     std::max(1, available.height() - frame.top() - frame.bottom()));
    if (design.width() <= room.width() && design.height() <= room.height())
        return {design, design, design, false};
    const QSize minimum = smallest.boundedTo(room);
    const QSize start = current.isValid() ? current : design;
    return {start.boundedTo(room).expandedTo(minimum), minimum, room, true};
}

QPoint keepInside(QRect frame, QRect available) {
    int x = std::min(frame.left(), available.right() + 1 - frame.width());
    int y = std::min(frame.top(), available.bottom() + 1 - frame.height());
    return {std::max(x, available.left()), std::max(y, available.top())};
}

} // namespace korvane
