/*
 * Watches for modal widgets from a 5 ms timer, which keeps firing in the nested event loop of an
 * open dialog while the code that opened it waits. A message box takes the front queued answer;
 * another dialog takes the front queued handler or is rejected. Presses are posted, so Poll
 * returns before the modal closes. WaitUntil and Spin run the event loop too, which keeps the
 * timer going.
 */
#include "ModalHelpers.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QDialog>
#include <QThread>

namespace cb5test {

ModalWatcher::ModalWatcher() {
    FTimer.setInterval(5);
    connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
    FTimer.start();
}

ModalWatcher::~ModalWatcher() = default;

void ModalWatcher::Answer(QMessageBox::StandardButton button) {
    FAnswers.push_back(button);
}

void ModalWatcher::HandleDialog(std::function<void(QWidget*)> handler) {
    FDialogHandlers.push_back(std::move(handler));
}

void ModalWatcher::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // A dialog whose handler is running is the active modal again for a moment whenever a box it
    // opened closes; it is that handler's, never one to reject.
    if (!modal || !modal->isVisible() || modal == FLastHandled || modal == FInHandler)
        return;
    // Set before the press, which is only queued: a later tick can find the same box still open
    // and would record it twice and use up a second answer.
    FLastHandled = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        FBoxes.push_back(
            {box->windowTitle(), box->text(), box->informativeText(), box->icon(), box->standardButtons()});
        QAbstractButton* target = nullptr;
        if (!FAnswers.empty()) {
            // Null when the box lacks that button: the answer is used up all the same, FUnanswered
            // stays, and the fallback below chooses.
            target = box->button(FAnswers.front());
            FAnswers.pop_front();
        } else {
            ++FUnanswered;
        }
        if (!target)
            target = box->escapeButton() ? box->escapeButton()
                                         : static_cast<QAbstractButton*>(box->defaultButton());
        if (target)
            QMetaObject::invokeMethod(target, "click", Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
        return;
    }
    if (!FDialogHandlers.empty()) {
        auto handler = std::move(FDialogHandlers.front());
        FDialogHandlers.pop_front();
        QPointer<QWidget> guarded(modal);
        // Runs after Poll has returned, so later ticks can answer boxes the handler opens; dropped
        // if the dialog is destroyed first.
        QTimer::singleShot(0, modal, [this, guarded, handler] {
            if (!guarded)
                return;
            FInHandler = guarded;
            handler(guarded);
            FInHandler = nullptr;
        });
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    }
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Without the sleep the loop would spin, as processEvents returns once nothing is pending.
        QThread::msleep(2);
    }
    return true;
}

void Spin(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

bool IsDrawn(const QPixmap& pixmap) {
    // A null pixmap gives an image of height 0, so the result is false.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

} // namespace cb5test
