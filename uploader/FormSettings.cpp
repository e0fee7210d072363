/*
 * Builds a fixed-size dialog with a time-out spin box and an Active/Passive list, all in one
 * constructor. OK and Cancel only end the dialog as accepted or rejected; neither stores the
 * values. The widgets are children of the dialog and die with it, so a caller must read them
 * before destroying it.
 */
#include "FormSettings.h"
#include "WindowFont.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSettings");
    setWindowTitle("Settings");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(cb5::SegoeUiFont(15));
    setFixedSize(431, 112);

    RzLabel1 = new QLabel("Timeout:", this);
    RzLabel1->setObjectName("RzLabel1");
    RzLabel1->setGeometry(16, 16, 112, 26);

    edtTimeout = new QSpinBox(this);
    edtTimeout->setObjectName("edtTimeout");
    // The range must come before the value: a new QSpinBox stops at 99, so 120 set first would be
    // cut to 99.
    edtTimeout->setRange(MinTimeout, MaxTimeout);
    edtTimeout->setGroupSeparatorShown(true);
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
    // Index 1 is "Passive" only through the order of the items added above.
    cmbTransferMode->setCurrentIndex(1);
    cmbTransferMode->setGeometry(130, 50, 110, 26);
    RzLabel2->setBuddy(cmbTransferMode);

    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(333, 14, 90, 30);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    // Esc rejects a QDialog by itself, which is what Cancel does.
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(333, 52, 90, 30);
    // Without this, Cancel would take over Enter from OK while it has the focus.
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(edtTimeout, cmbTransferMode);
    setTabOrder(cmbTransferMode, btnOk);
    setTabOrder(btnOk, btnCancel);
}
