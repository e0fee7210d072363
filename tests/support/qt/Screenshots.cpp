/*
 * Photographs a window after giving it time to appear, from the screen under X11 and by rendering
 * the widget otherwise. ModalShooter polls for the active modal, pairs it with the front step of
 * its queue, shoots it and then calls the step's answer. Steps must therefore be queued in the
 * order the modals open.
 */
#include "Screenshots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <cstdlib>
#include <filesystem>

namespace cb5test {

std::string ScreenshotFolder() {
    const char* folder = std::getenv("CB5_SCREENSHOT_DIR");
    return folder && *folder ? folder : (std::filesystem::temp_directory_path() / "cb5-screenshots").string();
}

bool Shoot(QWidget* AWindow, const std::string& AName) {
    // Time for the window manager to map and frame the window, then to paint it.
    const bool framed = QGuiApplication::platformName() == "xcb";
    // Sleeps at most 300 x 10 ms = 3 s, until the frame differs from the client area and the
    // window is active; skipped off X11.
    for (int i = 0;
         i < 300 && framed && (AWindow->frameGeometry() == AWindow->geometry() || !AWindow->isActiveWindow());
         ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    for (int i = 0; i < 40; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    QPixmap pixmap;
    const QRect frame = AWindow->frameGeometry();
    // Window 0 means the whole screen, so the frame's rectangle cuts out the window with its title
    // bar; grab() below has no frame.
    if (framed && AWindow->screen())
        pixmap = AWindow->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (pixmap.isNull())
        pixmap = AWindow->grab();
    std::filesystem::create_directories(ScreenshotFolder());
    return pixmap.save(
        QString::fromStdString((std::filesystem::path(ScreenshotFolder()) / (AName + ".png")).string()));
}

ModalShooter::ModalShooter() {
    FTimer.setInterval(20);
    connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
    FTimer.start();
}

void ModalShooter::Next(const std::string& AName, std::function<void(QWidget*)> AAnswer) {
    FSteps.emplace_back(AName, std::move(AAnswer));
}

std::function<void(QWidget*)> ModalShooter::Press(QMessageBox::StandardButton AButton) {
    return [AButton](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            if (QAbstractButton* button = box->button(AButton))
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    };
}

std::function<void(QWidget*)> ModalShooter::Click(const char* AButtonName) {
    // Captures the pointer, not the text: the name must outlive the returned function, as a
    // literal does.
    return [AButtonName](QWidget* modal) {
        if (auto* button = modal->findChild<QAbstractButton*>(AButtonName))
            QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    };
}

void ModalShooter::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // With no step queued FLast stays unset, so a step added later still gets the modal already
    // open.
    if (!modal || !modal->isVisible() || modal == FLast || FSteps.empty())
        return;
    FLast = modal;
    auto step = std::move(FSteps.front());
    FSteps.pop_front();
    // Shoot runs the event loop; a tick there could take the next step in the middle of this one.
    FTimer.stop();
    if (!step.first.empty() && !Shoot(modal, step.first))
        ++FFailures;
    // Running again before the answer, so that modals the answer opens are polled too.
    FTimer.start();
    step.second(modal);
}

} // namespace cb5test
