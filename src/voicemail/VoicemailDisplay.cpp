/*
 * Turns raw service values into the texts and widgets of the voicemail rows. The widget makers
 * take rectangle, font and colour from the caller and return a child that the given parent owns.
 * Row and note dates share one formatter that differs only for today, and stored durations end in
 * the same clock formatter as millisecond positions. No function keeps state between calls.
 */
#include "VoicemailDisplay.h"

#include "KTAppearance.h"
#include "KTClockText.h"
#include "KTImages.h"
#include "KTPhoneKit.h"
#include "KTPlainText.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QToolButton>

namespace {

void setTextBrush(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    // A brush set for one group only would let the text change colour when the window goes
    // inactive or the widget is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::WindowText, QBrush(color));
    widget->setPalette(palette);
}

QString dayText(const QDateTime &date, bool note)
{
    if (!date.isValid())
        return {};
    // The day is judged in local time, since a voicemail stamped late in the evening in UTC may
    // belong to the next day here.
    const QDateTime local = date.toLocalTime();
    const QString time = KTClockText::shortTime(local.time());
    const QDate today = QDate::currentDate();
    if (local.date() == today)
        return note ? QStringLiteral("Today %1").arg(time) : time;
    if (local.date() == today.addDays(-1))
        return QStringLiteral("Yesterday %1").arg(time);
    return KTClockText::shortDateTime(local);
}

} // namespace

QLabel *vmMakeLabel(QWidget *parent, const QRect &rect, const QString &text, const QFont &font, const QColor &color,
                    Qt::Alignment alignment)
{
    auto *label = new QLabel(parent);
    // Service text: never interpreted as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setGeometry(rect);
    label->setAlignment(alignment);
    setTextBrush(label, color);
    // Measured with the same font and width as the label, so the text is cut exactly where it
    // would overflow; the full text then moves to the tooltip.
    const QString elided = QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width());
    label->setText(elided);
    if (elided != text)
        label->setToolTip(KTPlainText::toolTip(text));
    return label;
}

QLabel *vmMakeWrappedLabel(QWidget *parent, const QRect &rect, const QString &text, const QFont &font,
                           const QColor &color, Qt::TextFormat format)
{
    auto *label = new QLabel(parent);
    label->setFont(font);
    label->setWordWrap(true);
    // With rich text the caller must have escaped any service text already, as vmSummaryHtml does.
    label->setTextFormat(format);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(rect);
    setTextBrush(label, color);
    label->setText(text);
    return label;
}

QColor vmTextColor(const QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

QColor vmSecondaryTextColor(const QWidget *widget)
{
    QColor c = vmTextColor(widget);
    c.setAlphaF(0.6f);
    return c;
}

QToolButton *vmMakeIconButton(QWidget *parent, const QRect &rect, const QString &symbol, const QColor &color,
                              int iconSize, const QString &tooltip)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(KTImages::symbolIcon(symbol, color, iconSize));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setGeometry(rect);
    button->setToolTip(KTPlainText::toolTip(tooltip));
    button->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;padding:0}"));
    return button;
}

QString vmDisplayNumber(const QString &number)
{
    return KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(number));
}

QString vmClockText(qint64 milliseconds)
{
    // Negative positions count as zero and fractions are dropped: 65900 ms gives 65 s and so
    // "1:05". Hours are not split off, so 3600000 ms reads "60:00".
    const qint64 s = qint64(std::max(double(milliseconds) / 1000.0, 0.0));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString vmDurationText(const QString &duration)
{
    if (duration.isEmpty())
        return QStringLiteral("0:00");
    bool ok = false;
    // Only whole seconds parse: "75" becomes 75000 ms and "1:15", while "12.5" or other text falls
    // back to "0:00".
    const qint64 seconds = duration.trimmed().toLongLong(&ok, 10);
    return vmClockText(ok ? seconds * 1000 : 0);
}

QString vmRowDateText(const QDateTime &date)
{
    return dayText(date, false);
}

QString vmNoteDateText(const QDateTime &date)
{
    return dayText(date, true);
}

QString vmSummaryHtml(const QString &summary)
{
    const bool dark = KTAppearance::instance()->isDark();
    const QString colour = (dark ? QColor(10, 132, 255) : QColor(0, 122, 255)).name();
    // The summary must be the last argument: placed earlier, a "%2" inside it would be taken for a
    // placeholder by the next call.
    return QStringLiteral("<span style=\"background-color:%1;color:#ffffff;font-weight:bold;font-size:%2px;\">"
                          "&nbsp;AI&nbsp;</span>&nbsp;&nbsp;<span style=\"color:%1;\">%3</span>")
        .arg(colour)
        .arg(10)
        .arg(summary.toHtmlEscaped());
}

QFont vmFont(const QFont &base, int pixelSize, int weight)
{
    QFont f(base);
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

int vmTextHeight(const QString &text, const QFont &font, int width)
{
    if (text.isEmpty())
        return 0;
    // Wraps at 4 pixels less than the given width, never below 10, in a rectangle tall enough not
    // to limit the result.
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(width - 4, 10), 999999), Qt::TextWordWrap, text).height();
}
