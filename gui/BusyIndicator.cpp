/*
 * Draws a grey ring and, while the timer runs, a quarter arc that moves on by 30 degrees every 40
 * ms, a full turn in 12 ticks.
 */
#include "BusyIndicator.h"

#include <QPainter>
#include <QPen>

namespace cb5 {

TBusyIndicator::TBusyIndicator(QWidget* parent) : QWidget(parent) {
    FTimer.setInterval(40);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        FAngle = (FAngle + 30) % 360;
        update();
    });
}

void TBusyIndicator::SetActive(bool AActive) {
    if (AActive)
        FTimer.start();
    else
        FTimer.stop();
    update();
}

void TBusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(width(), height()) - 8;
    const QRectF r((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    p.setPen(QPen(palette().mid().color(), 4));
    p.drawEllipse(r);
    if (!FTimer.isActive())
        return;
    p.setPen(QPen(palette().highlight().color(), 4, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the minus sign makes the arc
    // turn clockwise: 30 degrees starts at -480.
    p.drawArc(r, -FAngle * 16, 90 * 16);
}

} // namespace cb5
