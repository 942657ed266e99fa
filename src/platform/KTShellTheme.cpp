/*
 * Supplies the shell's colours and keeps a dark palette on registered widget trees. The colour
 * functions read the current appearance on every call, so a colour kept by a caller goes stale
 * when the appearance changes. Registering a widget colours its tree at once and, the first time,
 * connects the handler that repeats the pass over the registered widgets after each appearance
 * change. A shared registry holds the registered widgets and those now carrying the palette, while
 * dynamic properties on the widgets record their role and whether their palette was set here.
 */
#include "KTShellTheme.h"

#include "KTAppearance.h"
#include "KTMainThread.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QList>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

namespace KTShellTheme {

namespace {

const char kScreenRoleProperty[] = "ktScreenRole";
// Marks a palette set here, so that a later pass can tell it from one that other code gave the
// widget.
const char kPaletteOwnedProperty[] = "ktScreenPaletteOwned";

bool dark()
{
    return KTAppearance::instance()->isDark();
}

// Level 0 is black and 1 is white: 0.118 gives about 30 of 255 in each channel.
QColor grey(qreal level)
{
    return QColor::fromRgbF(float(level), float(level), float(level));
}

QColor white(qreal alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

QColor black(qreal alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

QColor pick(const QColor &darkColor, const QColor &lightColor)
{
    return dark() ? darkColor : lightColor;
}

// Guarded pointers let widgets be destroyed without unregistering; their entries turn null and are
// swept out by dropDead().
struct Registry
{
    QList<QPointer<QWidget>> widgets;
    // The widgets that carry the screen palette now, wherever they are: a list can leave the
    // screen that coloured it (a surface moves to another pane or window).
    QList<QPointer<QWidget>> owned;
    bool handlerConnected = false;

    void dropDead()
    {
        const auto dead = [](const QPointer<QWidget> &w) { return w.isNull(); };
        widgets.removeIf(dead);
        owned.removeIf(dead);
    }
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Whether the pass over the registered widgets reaches the widget: it is one of them or lies
// inside one, in the same window.
bool insideRegistered(const Registry &r, QWidget *widget)
{
    // A window is itself compared before the walk ends there. A dialog whose parent is registered
    // therefore counts as outside, matching applyPaletteToWidget(), which does not descend into
    // child windows.
    for (QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (r.widgets.contains(w))
            return true;
    }
    return false;
}

// A default palette sets no roles of its own, so the widget inherits again and Qt clears
// WA_SetPalette. The next dark pass then doesn't mistake the widget for one coloured by other
// code.
void releasePalette(QWidget *widget)
{
    widget->setPalette(QPalette());
    widget->setProperty(kPaletteOwnedProperty, QVariant());
    registry().owned.removeAll(widget);
}

// Runs on a later turn of the event loop than the appearance signal.
void reapplyRegistered()
{
    Registry &r = registry();
    r.dropDead();
    // A list that left its screen since it was coloured is out of the pass's reach: it takes its
    // own palette back here, or it would keep the dark backgrounds in the light appearance.
    const QList<QPointer<QWidget>> owned = r.owned;
    // The loop walks a copy because releasePalette() removes entries from r.owned.
    for (const QPointer<QWidget> &widget : owned) {
        if (widget && !insideRegistered(r, widget))
            releasePalette(widget);
    }
    // Again a copy: setting a palette sends change events, and a handler that registers a widget
    // would alter the list during the loop.
    const QList<QPointer<QWidget>> widgets = r.widgets;
    for (const QPointer<QWidget> &widget : widgets) {
        if (widget)
            applyPaletteToWidget(widget, dark());
    }
}

} // namespace

QColor chromeColor() { return pick(grey(0.086), grey(0.925)); }
QColor backgroundColor() { return pick(grey(0.118), QColor(Qt::white)); }
QColor secondaryBackgroundColor() { return pick(grey(0.149), grey(0.961)); }
QColor elevatedBackgroundColor() { return pick(grey(0.173), QColor(Qt::white)); }
QColor tertiaryBackgroundColor() { return pick(grey(0.2), grey(0.93)); }
QColor controlColor() { return pick(grey(0.22), grey(0.851)); }
QColor separatorColor() { return pick(grey(0.32), grey(0.75)); }
QColor strongSeparatorColor() { return pick(grey(0.35), grey(0.75)); }
QColor fillColor() { return pick(white(0.1), black(0.1)); }
QColor faintFillColor() { return pick(white(0.08), black(0.06)); }
QColor iconColor() { return pick(grey(0.72), grey(0.35)); }
QColor secondaryTextColor() { return pick(white(0.55), black(0.5)); }
QColor tertiaryTextColor() { return pick(white(0.25), black(0.26)); }
QColor accentColor() { return KTAppearance::accentColor(); }

QColor accentTintColor()
{
    QColor c = KTAppearance::accentColor();
    c.setAlphaF(0.2f);
    return c;
}

QColor screenBaseColor() { return QColor(0x1C, 0x1C, 0x1E); }
QColor screenRaisedColor() { return QColor(0x26, 0x26, 0x29); }
QColor screenFieldColor() { return QColor(0x30, 0x30, 0x34); }

QColor selectedRowColor()
{
    QColor c(0x5B, 0x8E, 0xF5);
    c.setAlphaF(0.16f);
    return c;
}

// Stored as a dynamic property; a widget without one reads as 0 and gets the base colour.
void setScreenRole(int role, QObject *object)
{
    if (object)
        object->setProperty(kScreenRoleProperty, role);
}

// Calling it again for the same widget adds no second entry but colours the tree afresh, which
// picks up children added since.
void applyScreenPalette(QWidget *widget)
{
    if (!widget)
        return;
    Registry &r = registry();
    if (!r.handlerConnected) {
        KTAppearance *appearance = KTAppearance::instance();
        // The signal's value is ignored: reapplyRegistered() asks for the appearance when it runs,
        // so after several quick changes each pass applies the latest one.
        QObject::connect(appearance, &KTAppearance::appearanceChanged, appearance,
                         [](bool) { performOnMainThread(reapplyRegistered); });
        r.handlerConnected = true;
    }
    r.dropDead();
    if (!r.widgets.contains(widget))
        r.widgets.append(widget);
    applyPaletteToWidget(widget, dark());
}

void applyPaletteToWidget(QWidget *widget, bool dark)
{
    // Text edits are scroll areas too, so this test comes first and gives them the field colour
    // whatever their role.
    const bool isField = qobject_cast<QLineEdit *>(widget) || qobject_cast<QTextEdit *>(widget)
                         || qobject_cast<QPlainTextEdit *>(widget);
    if (isField || qobject_cast<QAbstractScrollArea *>(widget)) {
        const bool owned = widget->property(kPaletteOwnedProperty).toBool();
        if (dark) {
            // WA_SetPalette is also set by the palette applied here, hence the separate owned
            // mark: without it a second dark pass would take its own colours for someone else's
            // and ignore a changed role.
            const bool someoneElses = widget->testAttribute(Qt::WA_SetPalette) || !widget->styleSheet().isEmpty();
            if (owned || !someoneElses) {
                QColor color;
                if (isField) {
                    color = screenFieldColor();
                } else {
                    switch (widget->property(kScreenRoleProperty).toInt()) {
                    case 1: color = screenRaisedColor(); break;
                    case 2: color = screenFieldColor(); break;
                    default: color = screenBaseColor(); break;
                    }
                }
                // Starting from the current palette keeps the text and highlight colours; just the
                // three background roles are replaced.
                QPalette palette = widget->palette();
                palette.setBrush(QPalette::Window, color);
                palette.setBrush(QPalette::Base, color);
                // 108 means 8 percent brighter: the base colour's strongest channel goes from 30
                // to about 32.
                palette.setBrush(QPalette::AlternateBase, color.lighter(108));
                widget->setPalette(palette);
                widget->setProperty(kPaletteOwnedProperty, true);
                Registry &r = registry();
                if (!r.owned.contains(widget))
                    r.owned.append(widget);
            }
        } else if (owned) {
            // Reached in the light appearance for marked widgets alone; a palette set by other
            // code stays as it is.
            releasePalette(widget);
        }
    }

    const QObjectList children = widget->children();
    for (QObject *child : children) {
        auto *childWidget = qobject_cast<QWidget *>(child);
        if (childWidget && !childWidget->isWindow())
            applyPaletteToWidget(childWidget, dark);
    }
}

// The band is painted at once, so call this before drawing the row. Clearing the flag on the copy
// keeps the style from covering the band with its own highlight.
QStyleOptionViewItem selectedRowOption(QPainter *painter, const QStyleOptionViewItem &option)
{
    QStyleOptionViewItem copy(option);
    if (dark() && (option.state & QStyle::State_Selected)) {
        painter->fillRect(option.rect, selectedRowColor());
        copy.state &= ~QStyle::State_Selected;
    }
    return copy;
}

} // namespace KTShellTheme
