#pragma once
// Message boxes as the windows show them: in the windows' font, and wide enough that the title bar
// has room for the whole title.

#include <QMessageBox>
#include <QString>

namespace cb5 {

// Sets the font and the least width of a box made by the caller; call it before exec().
void FitMessageBox(QMessageBox& ABox);

// A plain-text box with the given buttons, fitted; returns the button pressed.
int ShowMessageBox(QWidget* AParent, QMessageBox::Icon AIcon, const QString& ATitle, const QString& AText,
                   QMessageBox::StandardButtons AButtons = QMessageBox::Ok);

} // namespace cb5
