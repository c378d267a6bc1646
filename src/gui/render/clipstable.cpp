// The clips table: its columns, set up once, and its rows, rebuilt from the
// to-do list. The texts come from clipRow(); this file only places them.
#include "windowInit.h"

#include <algorithm>

#include <QHeaderView>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "clips/cliprows.h"
#include "trace.h"
#include "ui_mainwindow.h"

namespace {

constexpr int nameColumn = 0;
constexpr int statusColumn = 4;

// The item at (row, column), made when the cell has none yet.
QTableWidgetItem *cellItem(QTableWidget *table, int row, int column)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        table->setItem(row, column, item);
    }
    return item;
}

} // namespace

void AlignDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->displayAlignment = Qt::AlignCenter;
}

void Mywindow::setupClipsTable()
{
    QTableWidget *table = ui->tableWidget;
    table->setHorizontalHeaderLabels(clipColumnLabels());
    const std::array<int, 5> widths = clipColumnWidths();
    // The header won't make a column narrower than its minimum section size,
    // which the style sets (36 px here); the Windows name column is 24.
    QHeaderView *header = table->horizontalHeader();
    header->setMinimumSectionSize(
        std::min(header->minimumSectionSize(), *std::min_element(widths.begin(), widths.end())));
    for (int column = 0; column < int(widths.size()); ++column)
        table->setColumnWidth(column, widths[size_t(column)]);
    alignDelegate = new AlignDelegate(table);
    table->setItemDelegateForColumn(2, alignDelegate);
    table->setItemDelegateForColumn(3, alignDelegate);
}

void Mywindow::displayClips()
{
    // A rebuild asked for now makes a gathered one pending from probes moot.
    displayTimer.stop();
    trace("displayClips");
    if (engine->clips().empty())
        return;

    // Rows are reused rather than removed and made again: the table looks the
    // same after every rebuild, but a probe's end on a long list then costs
    // little more than the texts that changed (an unchanged text doesn't even
    // repaint). Setting every text again still discards the user's edits.
    QTableWidget *table = ui->tableWidget;
    table->setRowCount(int(engine->clips().size()));
    for (int row = 0; row < int(engine->clips().size()); ++row) {
        const ClipRow texts = clipRow(*engine->clips()[size_t(row)]);
        const std::array<QString, 5> cells = texts.cells();
        for (int column = 0; column < int(cells.size()); ++column)
            cellItem(table, row, column)->setText(cells[size_t(column)]);
        cellItem(table, row, statusColumn)->setToolTip(texts.statusToolTip);
        cellItem(table, row, nameColumn)->setToolTip(texts.nameToolTip);
    }
}
