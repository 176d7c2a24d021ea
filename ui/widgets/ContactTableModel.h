#pragma once

#include "ContactTable.h"
#include "widgets/CellText.h"

#include <QAbstractTableModel>

// The grid's view of the contact table: a thin adapter that reads the cells
// when the view asks for them and passes on each change the table reports at
// its own grain. Model row r is table row r + 1; the table's row 0 gives the
// header titles.
class ContactTableModel : public QAbstractTableModel, private contacts::TContactTableObserver
{
    Q_OBJECT

public:
    explicit ContactTableModel(contacts::TContactTable &table, QObject *parent = nullptr);
    ~ContactTableModel() override;

    contacts::TContactTable &Table() const { return m_table; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // A cell of the table as shown (row 0: the header titles).
    QString CellText(int tableRow, int col) const;

    // The encoding the cells are shown by: the book's.
    contacts::TextEncoding Encoding() const { return m_encoding; }
    void SetEncoding(contacts::TextEncoding encoding);

    // The model row of a table row, and back.
    static int ModelRow(int tableRow) { return tableRow - 1; }
    static int TableRow(int modelRow) { return modelRow + 1; }

signals:
    // The table's current row moved (table row numbers).
    void currentRowChanged(int current);
    // The table's row count changed.
    void rowCountChanged();

private:
    void CellsChanged(int row, int firstCol, int lastCol) override;
    void RowsAboutToBeInserted(int first, int last) override;
    void RowsInserted() override;
    void RowsAboutToBeRemoved(int first, int last) override;
    void RowsRemoved() override;
    void CurrentRowChanged(int previous, int current) override;
    void AboutToReset() override;
    void Reset() override;

    contacts::TContactTable &m_table;
    contacts::TextEncoding m_encoding = contacts::TextEncoding::kUtf8;
};
