#pragma once
// TfrmSettings: the connection settings dialog. It holds no behaviour of its own;
// TfrmMain::ShowSettings fills it and takes its values.

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

class TfrmSettings : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSettings(QWidget* parent = nullptr);

    // The accepted time-out range in seconds: the milliseconds must fit a signed 32-bit integer.
    static constexpr int MinTimeout = 1;
    static constexpr int MaxTimeout = 2147483;

    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* RzLabel1 = nullptr;
    QLabel* RzLabel2 = nullptr;
    QSpinBox* edtTimeout = nullptr;
    QLabel* RzLabel3 = nullptr;
    QComboBox* cmbTransferMode = nullptr;
};
