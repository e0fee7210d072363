#pragma once
// TfrmSettings: the connection settings dialog. TfrmMain::ShowSettings fills it and takes its values;
// the dialog itself only refuses an OK whose time-out is not a whole number in range.

#include <QDialog>
#include <QLineEdit>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

// The time-out field: whole numbers with digit grouping. What is typed stays as typed, so a value
// out of range is refused at OK where the user sees it, never replaced behind the user's back.
class TTimeoutEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TTimeoutEdit(QWidget* parent = nullptr);
    void setValue(int ASeconds);
    // The number typed when it is a whole number in the accepted range; nothing otherwise.
    std::optional<int> value() const;
};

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
    TTimeoutEdit* edtTimeout = nullptr;
    QLabel* RzLabel3 = nullptr;
    QComboBox* cmbTransferMode = nullptr;
    QLabel* lblTimeoutRange = nullptr; // the accepted range, under the fields

    // OK: closes with the result OK when the time-out is in range; otherwise says so and stays open.
    void btnOkClick();
};
