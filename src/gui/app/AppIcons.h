#pragma once
// The program's pictures, drawn with QPainter: the application emblem (used
// by the window icon, the splash screen and the about box) and the toolbar
// icons. The program ships no bitmap files.

#include <QIcon>
#include <QRectF>

class QPainter;

namespace kestrel::AppIcons {

// The emblem: a detector ring pattern with diffraction spots, fitted into
// `bounds`.
void DrawEmblem(QPainter& painter, const QRectF& bounds);
QIcon ApplicationIcon();
// The toolbar icon of a command; a null icon when the command has none.
QIcon CommandIcon(int id);

}  // namespace kestrel::AppIcons
