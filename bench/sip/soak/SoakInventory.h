#pragma once

#include "SoakRandom.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The inventory of what the SIP stack reads (soak/README.md, built into the soak): its tables,
// read as they are written there, so that a row added to the README is soaked at the next build.
// Each row has its name (the first column), its cells by column name, the places it is sent in
// ("Where") and its legal forms (the backticked texts of "Forms"; a form marked `!shape:` belongs
// to a shape a run may leave out).
class SoakInventory
{
public:
    struct Form
    {
        QByteArray text;  // with its escapes (\xNN, \n) already read
        QByteArray shape; // empty: a plain legal form
    };
    struct Row
    {
        QString table;
        QByteArray name;
        QHash<QString, QString> cells; // by column name
        QStringList where;
        QList<Form> forms;
        QString cell(const QString &column) const { return cells.value(column); }
        bool goesIn(const QString &place) const { return where.contains(place); }
    };

    // The inventory built into the soak, read once.
    static const SoakInventory &builtIn();
    // Reads the tables of a README written as soak/README.md describes; `error` says what was
    // not as it should be (a table missing, a row without forms).
    static SoakInventory parse(const QByteArray &markdown, QString *error);

    QList<const Row *> rows(const QString &table) const;
    QList<const Row *> rowsIn(const QString &table, const QString &place) const;
    const Row *row(const QString &table, const QByteArray &name) const;
    int size() const { return int(m_rows.size()); }
    QStringList tables() const;

    // One of the row's forms whose shape `allowed` takes, or null when none is.
    template<typename Allowed>
    const Form *pick(SoakRandom &r, const Row &row, Allowed allowed) const
    {
        QList<const Form *> usable;
        for (const Form &f : row.forms)
            if (f.shape.isEmpty() || allowed(f.shape))
                usable.append(&f);
        return usable.isEmpty() ? nullptr : usable.at(r.below(int(usable.size())));
    }

    // The shapes the forms are marked with.
    QStringList shapes() const;

private:
    QList<Row> m_rows;
};
