#pragma once
// Photographs of windows and of the modal boxes and dialogs they open, for a person to look at
// (tools/screenshots.sh). On a real display each shot holds the window manager's frame and title.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>

class QWidget;

namespace cb5test {

// The folder the shots go to: CB5_SCREENSHOT_DIR, else "cb5-screenshots" in the temporary folder.
std::string ScreenshotFolder();
// Saves the window as <name>.png in the folder; false when it could not be written.
bool Shoot(QWidget* AWindow, const std::string& AName);

// Each modal box or dialog that opens is photographed under the next queued name (an empty name:
// no shot), then handed to its answer.
class ModalShooter : public QObject {
public:
    ModalShooter();
    void Next(const std::string& AName, std::function<void(QWidget*)> AAnswer);
    bool Done() const { return FSteps.empty(); }
    int Failures() const { return FFailures; }

    // Answers: press a box's button; click a dialog's button by object name.
    static std::function<void(QWidget*)> Press(QMessageBox::StandardButton AButton);
    static std::function<void(QWidget*)> Click(const char* AButtonName);

private:
    void Poll();

    QTimer FTimer;
    QPointer<QWidget> FLast;
    std::deque<std::pair<std::string, std::function<void(QWidget*)>>> FSteps;
    int FFailures = 0;
};

} // namespace cb5test
