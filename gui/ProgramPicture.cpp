#include "ProgramPicture.h"

#include <QPainter>
#include <QSvgRenderer>

namespace cb5 {

QPixmap ProgramPicture(const QString& resource, int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QIcon ProgramIcon(const QString& resource) {
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(ProgramPicture(resource, side));
    return icon;
}

} // namespace cb5
