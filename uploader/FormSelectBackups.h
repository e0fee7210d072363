#pragma once
// TfrmSelectBackups: lists the backups folder's "*.backup" and "DBConfig.*" entries with a tick box
// each; OK gives the ticked names in the grid's row order.

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

class TfrmSelectBackups : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSelectBackups(QWidget* parent = nullptr);

    enum { colBackupSelected = 0, colBackupFile = 1, colBackupDate = 2 };

    QTableWidget* grdBackups = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* RzLabel1 = nullptr;
    QLabel* lblEmptyGrid = nullptr; // "No backups found." over the empty grid

    std::string FBackupFolder;
    std::vector<std::string> FBackupList;

    void LoadBackupList();
    void btnOkClick();

    // The date column's text: short date and long time, the time left out at exactly midnight.
    static QString FormatBackupDate(const QDateTime& ALocal);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateEmptyText();
    void SortByHeader(int column);

    // What the rows were last sorted by: a first click on a column sorts it ascending, the next
    // click on the same column reverses it.
    int FSortColumn = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
};
