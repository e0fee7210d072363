// The program's handling of unexpected errors.

#include "Application.h"
#include "ModalHelpers.h"
#include "ScratchHome.h"

#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace cb5test;

namespace {

// Throws out of its event handler for a User event and passes other events to QObject, so the
// exception surfaces inside the application's event delivery.
class Thrower : public QObject {
protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::runtime_error("the handler failed");
        return QObject::event(e);
    }
};

} // namespace

TEST(UnexpectedErrors, AreReportedToAFileAndTheUserMayContinue) {
    ScratchHome home;
    // The cast relies on the suite's main having built a cb5::TApplication, as RunWindowTests
    // does.
    auto* app = static_cast<cb5::TApplication*>(QCoreApplication::instance());
    ModalWatcher watcher;
    // Queued first because sendEvent is synchronous: the box opens, is answered with Ignore and
    // closes before the call returns to the checks below.
    watcher.Answer(QMessageBox::Ignore);
    Thrower thrower;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &event);

    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(watcher.Boxes()[0].text.toStdString(), "the handler failed");
    EXPECT_EQ(watcher.Boxes()[0].buttons, QMessageBox::Ignore | QMessageBox::Close);
    const std::string report = ReadFileBytes(app->ErrorReportPath());
    EXPECT_NE(report.find("Sendvault"), std::string::npos) << report;
    EXPECT_NE(report.find("the handler failed"), std::string::npos) << report;
    EXPECT_EQ(app->ErrorReportPath(), (home.ProductFolder() / "Sendvault-error-report.txt").string());
}
