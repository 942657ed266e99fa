#pragma once

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <functional>

// What the phone screen's source files share: its small widget classes and its log line.

inline void phoneLog(const QString &text)
{
    qInfo().noquote().nospace() << "[KTPhoneVC] " << text;
}

inline void summaryLog(const QString &text)
{
    qInfo().noquote().nospace() << "[KTCallSummary] " << text;
}

// A box whose children are placed by hand after every resize.
class LayoutBox : public QWidget
{
public:
    using QWidget::QWidget;
    std::function<void()> layoutCallback;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (layoutCallback)
            layoutCallback();
    }
};

// The dimmed layer under the call overlays; it swallows clicks so nothing beneath reacts and
// nothing is dismissed by a stray click.
class OverlayBackdrop : public QWidget
{
public:
    using QWidget::QWidget;
    std::function<void()> layoutCallback;

protected:
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 70));
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (layoutCallback)
            layoutCallback();
    }
};

// One search result row; a left press opens its menu, a double-click calls.
class PickerRow : public QWidget
{
public:
    using QWidget::QWidget;
    std::function<void()> pressCallback;
    std::function<void()> doubleClickCallback;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && pressCallback)
            pressCallback();
        event->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (doubleClickCallback)
            doubleClickCallback();
        event->accept();
    }
};

// The band above the pages that tells the registration state.
class KTPhoneStatusBand : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Label text colour through the palette's WindowText brush, in every colour group.
void setLabelColor(QWidget *label, const QColor &color);

// A typed text counts as a number only when it holds a digit and nothing but dialling characters;
// names, addresses and handles are never dialled.
inline bool isDialableText(const QString &text)
{
    bool digit = false;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = true;
        else if (!QStringLiteral("+*# ()-.").contains(c))
            return false;
    }
    return digit;
}

class Contact;
QString contactDisplayTitle(const Contact &contact);

// A user handle without one leading "@", and with exactly one.
inline QString withoutLeadingAt(const QString &handle)
{
    return handle.startsWith(QLatin1Char('@')) ? handle.mid(1) : handle;
}

inline QString withLeadingAt(const QString &handle)
{
    return handle.startsWith(QLatin1Char('@')) ? handle : QLatin1Char('@') + handle;
}
