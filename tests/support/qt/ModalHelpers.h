#pragma once
// Answers the modal boxes and dialogs a window opens while a test drives it, the way a user would:
// a timer watches for the active modal widget, records what a message box says and presses the
// button queued for it. With it, the small helpers of the window tests: showing a window, reading a
// widget's text, running the event loop for a while.

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cb5test {

struct BoxRecord {
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

class ModalWatcher : public QObject {
public:
    ModalWatcher();
    ~ModalWatcher() override;

    // The next message box gets this button pressed (in queue order).
    void Answer(QMessageBox::StandardButton button);
    // The next modal dialog that is not a message box is handed to this function, which closes it.
    void HandleDialog(std::function<void(QWidget* dialog)> handler);

    // Boxes seen so far, in order.
    const std::vector<BoxRecord>& Boxes() const { return FBoxes; }
    void ClearBoxes() { FBoxes.clear(); }
    // Message boxes that opened with no answer queued (each was closed with its escape/default button).
    int Unanswered() const { return FUnanswered; }

private:
    void Poll();

    QTimer FTimer;
    QPointer<QWidget> FLastHandled;
    QPointer<QWidget> FInHandler;
    std::deque<QMessageBox::StandardButton> FAnswers;
    std::deque<std::function<void(QWidget*)>> FDialogHandlers;
    std::vector<BoxRecord> FBoxes;
    int FUnanswered = 0;
};

// A new window of the program, shown and with its first events handled.
template <class TWindow> std::unique_ptr<TWindow> ShowWindow() {
    auto window = std::make_unique<TWindow>();
    window->show();
    QApplication::processEvents();
    return window;
}

// A widget's text as UTF-8, for comparisons in tests.
inline std::string Text(const QString& s) {
    return s.toStdString();
}

// Runs the event loop until pred() is true or the time runs out; returns pred().
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
// Runs the event loop for a while.
void Spin(int ms);

// Some pixel of the picture is not fully transparent.
bool IsDrawn(const QPixmap& pixmap);

} // namespace cb5test
