#pragma once

// Finds service or peer text that a screen would render as markup. A test seeds the service's data
// with a marker that looks like markup (hostileMarker), shows the screen, and asks where the marker
// would be read as rich text: a label that shows rich text (an <img> there is loaded from disk on
// every paint, a link is followed), or a tool tip (of a widget, an action or an item-view entry)
// that Qt renders as rich text. Text shown literally, or escaped inside a rich tool tip, passes.

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QTest>
#include <QTextDocument>
#include <QWidget>

namespace KTTestRichText {

// Markup that would do harm if rendered: bold text, a picture read from a device file, a link.
inline QString hostileMarker()
{
    return QStringLiteral("<b>KT-hostile</b><img src=\"/dev/zero\"><a href=\"file:///etc/passwd\">x</a>");
}

// The rows of a data table of hostile texts, in a column "text": a picture read from a device
// without end (memory grows until the program dies), one read from a relative path (a file the
// host chose), a link to a local file. Each must reach the screen literally.
inline void addHostileTextRows()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("picture from /dev/zero") << QStringLiteral("<img src=/dev/zero>");
    QTest::newRow("picture from a relative path") << QStringLiteral("<img src=canary>");
    QTest::newRow("link to a local file") << QStringLiteral("<a href=file:///etc/passwd>x</a>");
}

// A tool tip as a person sees it: the literal text when Qt shows it as plain text, else the text of
// the rich text it is read as (markup gone, escaped characters shown). Never loads a resource:
// only tool tips without pictures may be read this way (findings() comes first).
inline QString shownToolTip(const QString &tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

namespace detail {
inline QString describe(const QObject *object)
{
    const QString name = object->objectName();
    return QString::fromLatin1(object->metaObject()->className()) + (name.isEmpty() ? QString() : u' ' + name);
}

inline bool rendersRich(Qt::TextFormat format, const QString &text)
{
    return format == Qt::RichText || format == Qt::MarkdownText || (format == Qt::AutoText && Qt::mightBeRichText(text));
}

inline void scanModel(const QAbstractItemModel *model, const QModelIndex &parent, const QString &marker, int depth,
                      const QString &where, QStringList &out)
{
    if (!model || depth > 3)
        return;
    const int rows = model->rowCount(parent);
    const int columns = model->columnCount(parent);
    for (int row = 0; row < rows && row < 5000; ++row) {
        for (int column = 0; column < columns; ++column) {
            const QModelIndex index = model->index(row, column, parent);
            const QString tip = model->data(index, Qt::ToolTipRole).toString();
            if (tip.contains(marker) && Qt::mightBeRichText(tip))
                out << QStringLiteral("%1 row %2: tool tip %3").arg(where).arg(row).arg(tip.left(120));
            if (column == 0 && model->hasChildren(index))
                scanModel(model, index, marker, depth + 1, where, out);
        }
    }
}
} // namespace detail

// Where `marker` would be rendered as markup in the widget tree of `root` (root included).
inline QStringList findings(QWidget *root, const QString &marker = hostileMarker())
{
    QStringList out;
    if (!root)
        return out;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : std::as_const(widgets)) {
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().contains(marker) && detail::rendersRich(label->textFormat(), label->text()))
                out << detail::describe(label) + QStringLiteral(": label text ") + label->text().left(120);
        }
        const QString tip = w->toolTip();
        if (tip.contains(marker) && Qt::mightBeRichText(tip))
            out << detail::describe(w) + QStringLiteral(": tool tip ") + tip.left(120);
        for (const QAction *action : w->actions()) {
            if (action->toolTip().contains(marker) && Qt::mightBeRichText(action->toolTip()))
                out << detail::describe(w) + QStringLiteral(": action tool tip ") + action->toolTip().left(120);
        }
        if (auto *view = qobject_cast<QAbstractItemView *>(w))
            detail::scanModel(view->model(), QModelIndex(), marker, 0, detail::describe(view), out);
    }
    return out;
}

// The same over every top-level window (dialogs and message boxes included).
inline QStringList findingsInAllWindows(const QString &marker = hostileMarker())
{
    QStringList out;
    for (QWidget *window : QApplication::topLevelWidgets())
        out << findings(window, marker);
    return out;
}

} // namespace KTTestRichText
