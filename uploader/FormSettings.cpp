#include "FormSettings.h"
#include "MessageBoxes.h"
#include "WindowFont.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

QString RangeText() {
    return QString("From %1 to %2 seconds.")
        .arg(QLocale().toString(TfrmSettings::MinTimeout), QLocale().toString(TfrmSettings::MaxTimeout));
}

} // namespace

TTimeoutEdit::TTimeoutEdit(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(180);
    // Digits and the locale's digit grouping only; the range is checked at OK, not while typing.
    const QString group = QRegularExpression::escape(QLocale().groupSeparator());
    setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9" + group + "]*"), this));
}

void TTimeoutEdit::setValue(int ASeconds) {
    setText(QLocale().toString(ASeconds));
}

std::optional<int> TTimeoutEdit::value() const {
    // The grouping is for reading; where the user put it does not matter.
    QString digits = text();
    digits.remove(QLocale().groupSeparator());
    bool ok = false;
    const qlonglong seconds = digits.toLongLong(&ok);
    if (!ok || seconds < TfrmSettings::MinTimeout || seconds > TfrmSettings::MaxTimeout)
        return std::nullopt;
    return static_cast<int>(seconds);
}

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSettings");
    setWindowTitle("Settings");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(cb5::SegoeUiFont(15));
    setFixedSize(431, 112);

    RzLabel1 = new QLabel("Timeout:", this);
    RzLabel1->setObjectName("RzLabel1");
    RzLabel1->setGeometry(16, 16, 112, 26);

    edtTimeout = new TTimeoutEdit(this);
    edtTimeout->setObjectName("edtTimeout");
    edtTimeout->setValue(120);
    edtTimeout->setGeometry(130, 16, 110, 26);
    RzLabel1->setBuddy(edtTimeout);

    RzLabel3 = new QLabel("seconds", this);
    RzLabel3->setObjectName("RzLabel3");
    RzLabel3->setGeometry(248, 16, 80, 26);

    RzLabel2 = new QLabel("Transfer Mode:", this);
    RzLabel2->setObjectName("RzLabel2");
    RzLabel2->setGeometry(16, 50, 112, 26);

    cmbTransferMode = new QComboBox(this);
    cmbTransferMode->setObjectName("cmbTransferMode");
    cmbTransferMode->setEditable(false);
    cmbTransferMode->addItems({"Active", "Passive"});
    cmbTransferMode->setCurrentIndex(1);
    cmbTransferMode->setGeometry(130, 50, 110, 26);
    RzLabel2->setBuddy(cmbTransferMode);

    lblTimeoutRange = new QLabel(RangeText(), this);
    lblTimeoutRange->setObjectName("lblTimeoutRange");
    lblTimeoutRange->setGeometry(16, 84, 310, 22);

    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(333, 14, 90, 30);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });

    // Esc rejects a QDialog by itself, which is what Cancel does.
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(333, 52, 90, 30);
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(edtTimeout, cmbTransferMode);
    setTabOrder(cmbTransferMode, btnOk);
    setTabOrder(btnOk, btnCancel);
}

void TfrmSettings::btnOkClick() {
    if (edtTimeout->value()) {
        accept();
        return;
    }
    cb5::ShowMessageBox(this, QMessageBox::Critical, "Error",
                        QString("The timeout must be a whole number of seconds from %1 to %2.")
                            .arg(QLocale().toString(MinTimeout), QLocale().toString(MaxTimeout)));
    edtTimeout->setFocus();
    edtTimeout->selectAll();
}
