#pragma once

// The texts a window shows through its widgets, where each is drawn, and what is wrong with them:
// a text cut off without "…" (wider or taller than its place, or cut by the edge of what holds
// it), or drawn over another text. Labels in plain text, button texts and text lines count;
// fields a user types into do not (their text scrolls). Texts inside a scrolled view may leave
// it: the view scrolls.

#include "KTTextLine.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

namespace KTTestTextFit {

struct ShownText
{
    QWidget *widget = nullptr;
    QString text;
    QRect drawn;   // where the text's ink lies, in the root's coordinates
    QRect visible; // what of the widget its parents leave visible, in the root's coordinates
    bool scrolled = false; // inside a scrolled view
    QString problem;       // what is wrong with the text in its own place, or empty
};

inline QString describe(const QWidget *w, const QString &text)
{
    QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    return QStringLiteral("%1 \"%2\"").arg(name, text.left(60));
}

// Where a one-line text of this advance lies in a place with this alignment.
inline QRect placed(const QRect &place, int advance, int height, Qt::Alignment alignment)
{
    const int w = qMin(advance, place.width());
    const int h = qMin(height, place.height());
    int x = place.left();
    if (alignment & Qt::AlignRight)
        x = place.right() - w + 1;
    else if (alignment & Qt::AlignHCenter)
        x = place.left() + (place.width() - w) / 2;
    int y = place.top() + (place.height() - h) / 2;
    if (alignment & Qt::AlignTop)
        y = place.top();
    else if (alignment & Qt::AlignBottom)
        y = place.bottom() - h + 1;
    return QRect(x, y, w, h);
}

// One widget's text, in its own coordinates, or no text.
inline bool textOf(QWidget *w, ShownText &out, QRect &local)
{
    const QString cut = QStringLiteral("…");
    if (auto *label = qobject_cast<QLabel *>(w)) {
        const QString text = label->text();
        if (text.isEmpty() || label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
            return false;
        const QFontMetrics m(label->font());
        const QRect place = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        out.text = text;
        if (label->wordWrap()) {
            const QRect needed = m.boundingRect(QRect(0, 0, place.width(), 100000), Qt::TextWordWrap, text);
            if (needed.width() > place.width() + 1 || needed.height() > place.height() + 1)
                out.problem = QStringLiteral("needs %1x%2 in %3x%4").arg(needed.width()).arg(needed.height())
                                  .arg(place.width()).arg(place.height());
            local = placed(place, needed.width(), needed.height(), label->alignment());
        } else {
            const int advance = m.horizontalAdvance(text.section(QLatin1Char('\n'), 0, 0));
            if (advance > place.width() + 1 && !text.endsWith(cut))
                out.problem = QStringLiteral("%1 px wide in %2 px, cut without \"…\"").arg(advance).arg(place.width());
            local = placed(place, advance, m.height() * int(text.count(QLatin1Char('\n')) + 1), label->alignment());
        }
        return true;
    }
    if (auto *line = dynamic_cast<KTPhoneKit::KTTextLine *>(w)) {
        if (line->text().isEmpty())
            return false;
        const QStringList lines = KTPhoneKit::wrapLines(line->text(), line->font(), line->width(), line->maximumLines());
        const QFontMetrics m(line->font());
        int widest = 0;
        for (const QString &l : lines)
            widest = qMax(widest, m.horizontalAdvance(l));
        out.text = line->text();
        const int height = int(lines.size()) * m.lineSpacing();
        if (height > line->height() + m.leading() + 1)
            out.problem = QStringLiteral("%1 lines of %2 px in %3 px").arg(lines.size()).arg(m.lineSpacing()).arg(line->height());
        local = placed(line->rect(), widest, qMin(height, line->height()), line->alignment());
        return true;
    }
    if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        auto *tool = qobject_cast<QToolButton *>(w);
        if (button->text().isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()))
            return false;
        QString text = button->text();
        text.remove(QLatin1Char('&'));
        const QFontMetrics m(button->font());
        const int advance = m.horizontalAdvance(text);
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        const int room = button->width() - icon;
        out.text = text;
        if (advance > room && !text.endsWith(cut))
            out.problem = QStringLiteral("%1 px wide in %2 px, cut without \"…\"").arg(advance).arg(room);
        local = placed(button->rect(), qMin(advance + icon, button->width()), m.height(), Qt::AlignCenter);
        return true;
    }
    return false;
}

// The shown texts under root (root itself included).
inline QList<ShownText> shownTexts(QWidget *root)
{
    QList<ShownText> out;
    QList<QWidget *> all{root};
    all += root->findChildren<QWidget *>();
    for (QWidget *w : std::as_const(all)) {
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
            continue;
        ShownText t;
        QRect local;
        if (!textOf(w, t, local))
            continue;
        t.widget = w;
        t.drawn = local.translated(w->mapTo(root, QPoint(0, 0)));
        QRect visible(w->mapTo(root, QPoint(0, 0)), w->size());
        for (QWidget *p = w == root ? nullptr : w->parentWidget(); p; p = p->parentWidget()) {
            visible &= QRect(p->mapTo(root, QPoint(0, 0)), p->size());
            if (auto *area = qobject_cast<QAbstractScrollArea *>(p); area && area->viewport()->isAncestorOf(w))
                t.scrolled = true;
            if (p == root)
                break;
        }
        t.visible = visible;
        out << t;
    }
    return out;
}

// Every problem of the texts under root, each a line naming the text.
inline QStringList problems(QWidget *root)
{
    QStringList found;
    const QList<ShownText> texts = shownTexts(root);
    QList<const ShownText *> seen;
    for (const ShownText &t : texts) {
        if (t.visible.isEmpty())
            continue;
        if (!t.problem.isEmpty())
            found << describe(t.widget, t.text) + QStringLiteral(": ") + t.problem;
        if (!t.scrolled && !t.visible.contains(t.drawn))
            found << describe(t.widget, t.text) + QStringLiteral(": cut by the edge of what holds it");
        const QRect ink = t.drawn & t.visible;
        for (const ShownText *other : std::as_const(seen)) {
            if (t.widget->isAncestorOf(other->widget) || other->widget->isAncestorOf(t.widget))
                continue;
            if (ink.intersects(other->drawn & other->visible))
                found << describe(t.widget, t.text) + QStringLiteral(" lies over ") + describe(other->widget, other->text);
        }
        seen << &t;
    }
    return found;
}

} // namespace KTTestTextFit
