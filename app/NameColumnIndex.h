#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QAbstractItemModel;

// Where each text of a table's first column stands first: the engine lines
// find their bucket's row through it, without a search of the whole table per
// line. It is made again at the first question after any change to that
// column, its rows or the whole table.
class NameColumnIndex : public QObject {
    Q_OBJECT
public:
    explicit NameColumnIndex(QAbstractItemModel* model);

    // The first row whose first column holds exactly this text; -1 when none.
    int firstRow(const QString& text) const;

private:
    void invalidate() { m_valid = false; }

    QAbstractItemModel* m_model;
    mutable QHash<QString, int> m_rows;
    mutable bool m_valid = false;
};
