/*
 * Turns the Markdown tables of the soak's README into rows that can be looked up by table, name or
 * place. parse() finds a table by its "## " heading, cuts its lines into cells with cellsOf(), and
 * has formsOf() and unescaped() make forms of the backticked texts. builtIn() does this once for
 * the copy in the program's resources and hands out that same object from then on. The queries
 * walk m_rows in the order parse() appended them; those that return rows return pointers into that
 * list, which last only as long as the inventory they came from.
 */
#include "SoakInventory.h"

#include <QFile>

namespace {
// The tables the generator reads, by their headings.
const char *const kTables[] = {"Headers", "Header parameters", "URI parameters", "SDP lines and attributes", "Media kinds",
                               "Body types"};

// A table row's cells (a '|' written as "\|" stays in its cell).
QList<QByteArray> cellsOf(const QByteArray &line)
{
    QList<QByteArray> out;
    QByteArray cell;
    // Inside backticks a '|' is text and ends no cell: "| To | `a|b` |" gives the cells "To" and
    // "`a|b`".
    bool code = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '`')
            code = !code;
        // Tested before the split below, so the escape works inside backticks and outside them;
        // the extra ++i keeps the '|' from being seen again.
        if (c == '\\' && i + 1 < line.size() && line.at(i + 1) == '|') {
            cell += '|';
            ++i;
            continue;
        }
        if (c == '|' && !code) {
            out.append(cell.trimmed());
            cell.clear();
            continue;
        }
        // The backticks stay in the cell, because formsOf() finds the forms by them.
        cell += c;
    }
    // The leading '|' makes an empty first cell; the trailing one ends the last.
    if (!out.isEmpty())
        out.removeFirst();
    return out;
}

// \xNN is that byte, \n a line end; every other backslash is the text's own (SIP quoted pairs).
QByteArray unescaped(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        // Two characters of the README become the two bytes CR LF, so one form can span several
        // lines.
        if (c == '\\' && i + 1 < text.size() && text.at(i + 1) == 'n') {
            out += "\r\n";
            ++i;
        } else if (c == '\\' && i + 3 < text.size() && text.at(i + 1) == 'x') {
            bool ok = false;
            // For "\x41" this reads "41" as 65 and appends 'A'; i += 3 and the loop's own step
            // pass all four characters. When the two characters are not a hex number, the
            // backslash is kept and what follows is read as plain text.
            const int byte = text.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out += char(byte);
                i += 3;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Text between the backticked pieces is ignored, so remarks may stand beside the forms. A backtick
// that is never closed ends the scan.
QList<SoakInventory::Form> formsOf(const QByteArray &cell)
{
    QList<SoakInventory::Form> out;
    for (qsizetype at = cell.indexOf('`'); at >= 0;) {
        const qsizetype end = cell.indexOf('`', at + 1);
        if (end < 0)
            break;
        QByteArray text = cell.mid(at + 1, end - at - 1);
        SoakInventory::Form form;
        // The first colon ends the marker, so "!Name:a:b" gives the shape "Name" and the text
        // "a:b". The marker is cut off before the escapes are read.
        if (text.startsWith('!')) {
            const qsizetype colon = text.indexOf(':');
            form.shape = text.mid(1, colon - 1);
            text = text.mid(colon + 1);
        }
        form.text = unescaped(text);
        out.append(form);
        at = cell.indexOf('`', end + 1);
    }
    return out;
}
} // namespace

// Problems are appended to `error`, which may be null, and do not stop the reading: a missing
// table is skipped and the rest are still returned.
SoakInventory SoakInventory::parse(const QByteArray &markdown, QString *error)
{
    SoakInventory inventory;
    const QList<QByteArray> lines = markdown.split('\n');
    QStringList missing;
    for (const char *table : kTables) {
        const QByteArray heading = QByteArray("## ") + table;
        qsizetype at = -1;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines.at(i).trimmed() == heading)
                at = i;
        if (at < 0) {
            missing << QString::fromLatin1(table);
            continue;
        }
        while (at < lines.size() && !lines.at(at).startsWith('|'))
            ++at;
        if (at + 1 >= lines.size()) {
            missing << QString::fromLatin1(table);
            continue;
        }
        QStringList columns;
        for (const QByteArray &c : cellsOf(lines.at(at)))
            columns << QString::fromUtf8(c);
        // Line `at` holds the column names and the next one the dashes, so the rows start at at +
        // 2. The first line that does not begin with '|' ends the table.
        for (qsizetype i = at + 2; i < lines.size() && lines.at(i).startsWith('|'); ++i) {
            const QList<QByteArray> cells = cellsOf(lines.at(i));
            Row row;
            row.table = QString::fromLatin1(table);
            row.name = cells.value(0);
            // value() gives an empty cell where a row is shorter than the heading row, so every
            // column name has an entry.
            for (int c = 0; c < columns.size(); ++c)
                row.cells.insert(columns.at(c), QString::fromUtf8(cells.value(c)));
            // A "-" names no place. A row that has nothing else here, or an empty cell, is not
            // found by rowsIn() for any place, but rows() and row() still return it.
            for (const QString &place : row.cell(QStringLiteral("Where")).split(u' ', Qt::SkipEmptyParts))
                if (place != QLatin1String("-"))
                    row.where << place;
            // In a table without a "Forms" column indexOf() is -1 and value() gives an empty cell;
            // the row is then reported as having no forms, but kept.
            row.forms = formsOf(cells.value(columns.indexOf(QStringLiteral("Forms"))));
            if (row.forms.isEmpty() && error)
                *error += QStringLiteral("row %1 of %2 has no forms; ").arg(QString::fromUtf8(row.name), row.table);
            inventory.m_rows.append(row);
        }
    }
    if (!missing.isEmpty() && error)
        *error += QStringLiteral("no table: %1").arg(missing.join(QStringLiteral(", ")));
    return inventory;
}

// The lambda runs at the first call only. The object is static, so callers may hold on to row
// pointers taken from it.
const SoakInventory &SoakInventory::builtIn()
{
    static const SoakInventory inventory = [] {
        QFile file(QStringLiteral(":/soak/README.md"));
        QString error;
        SoakInventory read = file.open(QIODevice::ReadOnly) ? parse(file.readAll(), &error) : SoakInventory();
        if (!error.isEmpty())
            qWarning("bench_sipsoak: the inventory: %s", qPrintable(error));
        return read;
    }();
    return inventory;
}

QList<const SoakInventory::Row *> SoakInventory::rows(const QString &table) const
{
    QList<const Row *> out;
    for (const Row &row : m_rows)
        if (row.table == table)
            out.append(&row);
    return out;
}

QList<const SoakInventory::Row *> SoakInventory::rowsIn(const QString &table, const QString &place) const
{
    QList<const Row *> out;
    for (const Row &row : m_rows)
        if (row.table == table && row.goesIn(place))
            out.append(&row);
    return out;
}

// The first match wins, and null means there is none. The name is compared byte for byte with the
// first cell, so case counts.
const SoakInventory::Row *SoakInventory::row(const QString &table, const QByteArray &name) const
{
    for (const Row &row : m_rows)
        if (row.table == table && row.name == name)
            return &row;
    return nullptr;
}

QStringList SoakInventory::tables() const
{
    QStringList out;
    for (const Row &row : m_rows)
        if (!out.contains(row.table))
            out << row.table;
    return out;
}

// Each shape is listed once, in the order the forms first use it; plain forms add nothing.
QStringList SoakInventory::shapes() const
{
    QStringList out;
    for (const Row &row : m_rows)
        for (const Form &f : row.forms)
            if (!f.shape.isEmpty() && !out.contains(QString::fromLatin1(f.shape)))
                out << QString::fromLatin1(f.shape);
    return out;
}
