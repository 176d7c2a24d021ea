/*
 * Adapts the contact table to Qt's item model and passes the table's notices on as model signals.
 * Table row 0 is served as header data, so model rows cover the rows after it. The table's calls
 * come in pairs around a change, and rowCountChanged follows the closing call, when the model is
 * consistent again.
 */
#include "widgets/ContactTableModel.h"

#include "widgets/CellText.h"

ContactTableModel::ContactTableModel(contacts::TContactTable &table, QObject *parent)
    : QAbstractTableModel(parent), m_table(table)
{
    m_table.SetObserver(this);
}

ContactTableModel::~ContactTableModel()
{
    // The table is still called here, so it must outlive the model.
    m_table.SetObserver(nullptr);
}

int ContactTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table has no rows below a cell, so a valid parent gets 0.
    return parent.isValid() ? 0 : m_table.RowCount() - 1;
}

int ContactTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_table.ColCount();
}

QVariant ContactTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return CellText(TableRow(index.row()), index.column());
    return QVariant();
}

QVariant ContactTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return CellText(0, section);
    return QVariant();
}

QString ContactTableModel::CellText(int tableRow, int col) const
{
    // CellView takes the column first. Text is converted at each call, so a new encoding needs no
    // stored text redone.
    return CellToText(m_table.CellView(col, tableRow), m_encoding);
}

void ContactTableModel::SetEncoding(contacts::TextEncoding encoding)
{
    if (encoding == m_encoding)
        return;
    m_encoding = encoding;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    // Without rows the last index would be invalid. With three rows the signal spans rows 0 to 2.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::DisplayRole});
}

Qt::ItemFlags ContactTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ContactTableModel::CellsChanged(int row, int firstCol, int lastCol)
{
    // The header is no model row, so its changes need their own signal.
    if (row == 0)
        emit headerDataChanged(Qt::Horizontal, firstCol, lastCol);
    else
        emit dataChanged(index(ModelRow(row), firstCol), index(ModelRow(row), lastCol), {Qt::DisplayRole});
}

void ContactTableModel::RowsAboutToBeInserted(int first, int last)
{
    beginInsertRows(QModelIndex(), ModelRow(first), ModelRow(last));
}

void ContactTableModel::RowsInserted()
{
    // This emits rowsInserted, so its listeners run before those of rowCountChanged.
    endInsertRows();
    emit rowCountChanged();
}

void ContactTableModel::RowsAboutToBeRemoved(int first, int last)
{
    beginRemoveRows(QModelIndex(), ModelRow(first), ModelRow(last));
}

void ContactTableModel::RowsRemoved()
{
    endRemoveRows();
    emit rowCountChanged();
}

void ContactTableModel::CurrentRowChanged(int, int current)
{
    // Passes on a table row, not a model row.
    emit currentRowChanged(current);
}

void ContactTableModel::AboutToReset()
{
    beginResetModel();
}

void ContactTableModel::Reset()
{
    endResetModel();
    emit rowCountChanged();
}
