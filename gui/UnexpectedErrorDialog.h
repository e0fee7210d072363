#pragma once
// The box of an unexpected error: the error's message, what became of the report, and the choices
// Send (only when a report mailbox is configured), Show, Continue, Restart and Close. Send and Show
// act without closing the box; Continue, Restart and Close close it with QMessageBox::Ignore,
// QMessageBox::Retry and QMessageBox::Close.

#include <QMessageBox>
#include <QString>

#include <functional>

class QPushButton;

namespace cb5 {

class TdlgUnexpectedError : public QMessageBox {
public:
    // AReportText is what Show shows; ASend, when set, offers Send and runs on each press.
    TdlgUnexpectedError(const QString& ATitle, const QString& AMessage, const QString& AReportText,
                        std::function<void()> ASend, QWidget* AParent = nullptr);

    // The lines below "An unexpected error occurred.": the report's fate, then the sending's.
    void SetReportStatus(const QString& AText);
    void SetSendStatus(const QString& AText);
    // Send is disabled while a sending runs.
    void SetSendEnabled(bool AEnabled);

    QPushButton* btnSend = nullptr;
    QPushButton* btnShow = nullptr;

private:
    void ShowReport();
    void UpdateInformativeText();

    QString FReportText, FReportStatus, FSendStatus;
};

} // namespace cb5
