#include "FormSelectBackups.h"

#include "BackupFiles.h"
#include "RunGuarded.h"
#include "WindowFont.h"

#include <algorithm>

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The tick column sorts as false before true rather than by its (empty) text.
class TCheckItem : public QTableWidgetItem {
public:
    TCheckItem() {
        setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        setCheckState(Qt::Unchecked);
    }
    // True just for unticked against ticked. Two items in the same state are equal, as neither is
    // less than the other, which gives the sort a consistent order.
    bool operator<(const QTableWidgetItem& other) const override {
        return checkState() == Qt::Unchecked && other.checkState() == Qt::Checked;
    }
};

QTableWidgetItem* TextItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

TfrmSelectBackups::TfrmSelectBackups(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSelectBackups");
    setWindowTitle("Select Backups");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(cb5::SegoeUiFont(15));
    setFixedSize(712, 394);

    RzLabel1 = new QLabel(
        "Select the backups to upload with the database.  Include *.backup and DBConfig.* files.", this);
    RzLabel1->setObjectName("RzLabel1");
    RzLabel1->setGeometry(12, 10, 688, 22);

    grdBackups = new QTableWidget(0, 3, this);
    grdBackups->setObjectName("grdBackups");
    grdBackups->setGeometry(12, 38, 688, 300);
    grdBackups->setHorizontalHeaderLabels({"", "Backup File", "Date"});
    grdBackups->setColumnWidth(colBackupSelected, 30);
    grdBackups->setColumnWidth(colBackupFile, 380);
    grdBackups->setColumnWidth(colBackupDate, 160);
    grdBackups->horizontalHeader()->setFixedHeight(24);
    grdBackups->verticalHeader()->setDefaultSectionSize(22);
    grdBackups->verticalHeader()->hide();
    grdBackups->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdBackups->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sorting happens on a header click only: a tick must not move its row.
    grdBackups->horizontalHeader()->setSectionsClickable(true);
    grdBackups->horizontalHeader()->setSortIndicatorShown(false);
    connect(grdBackups->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { cb5::RunGuarded([&] { SortByHeader(column); }); });

    lblEmptyGrid = new QLabel("No backups found.", grdBackups->viewport());
    lblEmptyGrid->setObjectName("lblEmptyGrid");
    lblEmptyGrid->setAlignment(Qt::AlignCenter);
    lblEmptyGrid->setGeometry(0, 0, 686, 60);

    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(508, 352, 90, 30);
    btnOk->setAutoDefault(false);
    btnOk->setDefault(false);
    connect(btnOk, &QPushButton::clicked, this, [this] {
        cb5::RunGuarded([this] {
            btnOkClick();
            accept();
        });
    });

    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(610, 352, 90, 30);
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(btnOk, btnCancel);
    setTabOrder(btnCancel, grdBackups);
    // First in the tab order, so it holds the focus when the dialog opens.
    btnOk->setFocus();
    UpdateEmptyText();
}

QString TfrmSelectBackups::FormatBackupDate(const QDateTime& ALocal) {
    const QLocale locale = QLocale::system();
    const QString date = locale.toString(ALocal.date(), QLocale::ShortFormat);
    // A time of exactly midnight is left out, giving the date alone; one second later, the time is
    // shown.
    if (ALocal.time() == QTime(0, 0))
        return date;
    // The long time format without the time zone, as the desktop writes a file's time.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // Removes the zone letters with the spaces around them: "h:mm:ss AP t" becomes "h:mm:ss AP".
    timeFormat.remove(QRegularExpression("\\s*t+\\s*"));
    return date + " " + locale.toString(ALocal.time(), timeFormat.trimmed());
}

void TfrmSelectBackups::LoadBackupList() {
    // Dropping the rows deletes their items, so earlier ticks are lost and the new rows start
    // unticked.
    grdBackups->setRowCount(0);
    for (const auto& entry : cb5::FindBackupEntries(FBackupFolder)) {
        const int row = grdBackups->rowCount();
        grdBackups->insertRow(row);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(entry.LastWrite.time_since_epoch()).count();
        // The table takes ownership of the items. Every row gets one in each column, which
        // btnOkClick relies on when it uses them without a null check.
        grdBackups->setItem(row, colBackupSelected, new TCheckItem);
        grdBackups->setItem(row, colBackupFile, TextItem(QString::fromStdString(entry.Name)));
        grdBackups->setItem(row, colBackupDate,
                            TextItem(FormatBackupDate(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime())));
    }
    // A date the font draws wider than the column is not cut off.
    const int designWidth = grdBackups->columnWidth(colBackupDate);
    grdBackups->resizeColumnToContents(colBackupDate);
    grdBackups->setColumnWidth(colBackupDate, std::max(designWidth, grdBackups->columnWidth(colBackupDate)));
    UpdateEmptyText();
}

// Appends the ticked names in the order the rows now have, so a header sort also decides the order
// in FBackupList.
void TfrmSelectBackups::btnOkClick() {
    for (int row = 0; row < grdBackups->rowCount(); ++row)
        if (grdBackups->item(row, colBackupSelected)->checkState() == Qt::Checked)
            FBackupList.push_back(grdBackups->item(row, colBackupFile)->text().toStdString());
}

void TfrmSelectBackups::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        cb5::RunGuarded([this] { LoadBackupList(); });
}

void TfrmSelectBackups::UpdateEmptyText() {
    lblEmptyGrid->setVisible(grdBackups->rowCount() == 0);
}

void TfrmSelectBackups::SortByHeader(int column) {
    // The header view has already flipped its own indicator by the time the click reaches us, so the
    // order is worked out from what this dialog last sorted by, never from the header's state.
    const Qt::SortOrder order =
        column == FSortColumn && FSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    FSortColumn = column;
    FSortOrder = order;
    QHeaderView* header = grdBackups->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, order);
    grdBackups->sortItems(column, order);
}
