#include "MessageBoxes.h"

#include "WindowFont.h"

#include <QGridLayout>
#include <QSpacerItem>

namespace cb5 {

namespace {

// Title bars are drawn by the window manager in a font of its own, usually bold and about the size
// of the windows' font; the rest of the bar is its icon and buttons.
constexpr int TitleBarExtras = 150;

int TitleWidth(const QMessageBox& ABox) {
    QFont titleFont = ABox.font();
    titleFont.setBold(true);
    return QFontMetrics(titleFont).horizontalAdvance(ABox.windowTitle()) + TitleBarExtras;
}

} // namespace

void FitMessageBox(QMessageBox& ABox) {
    ABox.setFont(SegoeUiFont(15));
    // A message box sizes itself to its text; a spacer across the bottom row gives it a floor.
    if (auto* grid = qobject_cast<QGridLayout*>(ABox.layout()))
        grid->addItem(new QSpacerItem(TitleWidth(ABox), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

int ShowMessageBox(QWidget* AParent, QMessageBox::Icon AIcon, const QString& ATitle, const QString& AText,
                   QMessageBox::StandardButtons AButtons) {
    QMessageBox box(AIcon, ATitle, AText, AButtons, AParent);
    box.setTextFormat(Qt::PlainText);
    FitMessageBox(box);
    return box.exec();
}

} // namespace cb5
