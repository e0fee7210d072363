#pragma once
// A program's picture, one SVG kept as a Qt resource: drawn at any size for a page, and as the
// window's icon. The desktop entry's icon is the same file.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace cb5 {

// The picture drawn into a transparent square of side pixels.
QPixmap ProgramPicture(const QString& resource, int side);
// The picture at the sizes window managers ask for.
QIcon ProgramIcon(const QString& resource);

} // namespace cb5
