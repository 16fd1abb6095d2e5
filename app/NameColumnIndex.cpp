#include "NameColumnIndex.h"

#include <QAbstractItemModel>

NameColumnIndex::NameColumnIndex(QAbstractItemModel* model) : QObject(model), m_model(model)
{
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft) {
                if (topLeft.column() == 0)
                    invalidate();
            });
    connect(model, &QAbstractItemModel::rowsInserted, this, &NameColumnIndex::invalidate);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &NameColumnIndex::invalidate);
    connect(model, &QAbstractItemModel::rowsMoved, this, &NameColumnIndex::invalidate);
    connect(model, &QAbstractItemModel::columnsInserted, this, &NameColumnIndex::invalidate);
    connect(model, &QAbstractItemModel::columnsRemoved, this, &NameColumnIndex::invalidate);
    connect(model, &QAbstractItemModel::columnsMoved, this, &NameColumnIndex::invalidate);
    connect(model, &QAbstractItemModel::layoutChanged, this, &NameColumnIndex::invalidate);
    connect(model, &QAbstractItemModel::modelReset, this, &NameColumnIndex::invalidate);
}

int NameColumnIndex::firstRow(const QString& text) const
{
    if (!m_valid) {
        m_rows.clear();
        // From the last row up, so that the first row of a text is the one kept.
        for (int row = m_model->rowCount() - 1; row >= 0; --row)
            m_rows.insert(m_model->index(row, 0).data(Qt::DisplayRole).toString(), row);
        m_valid = true;
    }
    return m_rows.value(text, -1);
}
