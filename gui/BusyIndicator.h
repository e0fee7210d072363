#pragma once
// A circular busy indicator: an arc that turns while the indicator is switched on. It turns from
// its own timer, so it moves whenever a long step lets the window's messages run.

#include <QTimer>
#include <QWidget>

namespace cb5 {

class TBusyIndicator : public QWidget {
public:
    explicit TBusyIndicator(QWidget* parent = nullptr);

    void SetActive(bool AActive);
    bool Active() const { return FTimer.isActive(); }
    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer FTimer;
    int FAngle = 0;
};

} // namespace cb5
