#include "UnexpectedErrorDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace cb5 {

namespace {

// A message box closes on any of its buttons; cutting a button's click from the box keeps it open.
QPushButton* AddActionButton(QMessageBox* box, const QString& text, const char* name,
                             const std::function<void()>& action) {
    QPushButton* button = box->addButton(text, QMessageBox::ActionRole);
    button->setObjectName(name);
    QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(button, &QAbstractButton::clicked, box, action);
    return button;
}

} // namespace

TdlgUnexpectedError::TdlgUnexpectedError(const QString& ATitle, const QString& AMessage,
                                         const QString& AReportText, std::function<void()> ASend,
                                         QWidget* AParent)
    : QMessageBox(QMessageBox::Critical, ATitle, AMessage, QMessageBox::NoButton, AParent),
      FReportText(AReportText) {
    setObjectName("dlgUnexpectedError");
    // The message may quote a server's reply: shown as written, never as markup.
    setTextFormat(Qt::PlainText);
    if (ASend)
        btnSend = AddActionButton(this, "Send", "btnSend", [send = std::move(ASend)] { send(); });
    btnShow = AddActionButton(this, "Show", "btnShow", [this] { ShowReport(); });
    addButton(QMessageBox::Ignore)->setText("Continue");
    addButton(QMessageBox::Retry)->setText("Restart");
    addButton(QMessageBox::Close);
    setDefaultButton(QMessageBox::Ignore);
    setEscapeButton(QMessageBox::Ignore);
    UpdateInformativeText();
}

void TdlgUnexpectedError::SetReportStatus(const QString& AText) {
    FReportStatus = AText;
    UpdateInformativeText();
}

void TdlgUnexpectedError::SetSendStatus(const QString& AText) {
    FSendStatus = AText;
    UpdateInformativeText();
}

void TdlgUnexpectedError::SetSendEnabled(bool AEnabled) {
    if (btnSend)
        btnSend->setEnabled(AEnabled);
}

void TdlgUnexpectedError::UpdateInformativeText() {
    // The first line holds no markup, so the label takes the whole text as plain text, whatever
    // a path or a server's reply below it holds.
    QString text = "An unexpected error occurred.";
    for (const QString& line : {FReportStatus, FSendStatus})
        if (!line.isEmpty())
            text += "\n\n" + line;
    setInformativeText(text);
}

void TdlgUnexpectedError::ShowReport() {
    if (auto* open = findChild<QDialog*>("dlgErrorReport")) {
        open->raise();
        return;
    }
    auto* viewer = new QDialog(this);
    viewer->setObjectName("dlgErrorReport");
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setWindowTitle(windowTitle() + " - Error Report");
    auto* text = new QPlainTextEdit(viewer);
    text->setObjectName("memReport");
    text->setReadOnly(true);
    text->setPlainText(FReportText);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, viewer);
    connect(buttons, &QDialogButtonBox::rejected, viewer, &QDialog::reject);
    auto* layout = new QVBoxLayout(viewer);
    layout->addWidget(text);
    layout->addWidget(buttons);
    viewer->resize(640, 360);
    viewer->show();
}

} // namespace cb5
