/*
 * Declares free functions that build the widgets of a voicemail row and format its texts. The
 * returned widgets belong to the passed parent, and vmTextHeight needs no widget, so a row can be
 * measured before it is built.
 */
#pragma once

// Display helpers of the voicemail screen: the row's labels and buttons and the texts of dates,
// durations, numbers and the AI summary.

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QRect>
#include <QString>

class QLabel;
class QToolButton;
class QWidget;

QLabel *vmMakeLabel(QWidget *parent, const QRect &rect, const QString &text, const QFont &font, const QColor &color,
                    Qt::Alignment alignment);
QLabel *vmMakeWrappedLabel(QWidget *parent, const QRect &rect, const QString &text, const QFont &font,
                           const QColor &color, Qt::TextFormat format);
QColor vmSecondaryTextColor(const QWidget *widget);
QColor vmTextColor(const QWidget *widget);
QToolButton *vmMakeIconButton(QWidget *parent, const QRect &rect, const QString &symbol, const QColor &color,
                              int iconSize, const QString &tooltip);
QString vmDisplayNumber(const QString &number);
// Gives minutes and two-digit seconds; negative input reads "0:00".
QString vmClockText(qint64 milliseconds);
QString vmDurationText(const QString &duration);
// An invalid date gives an empty string, here and for notes.
QString vmRowDateText(const QDateTime &date);
QString vmNoteDateText(const QDateTime &date);
QString vmSummaryHtml(const QString &summary);
QFont vmFont(const QFont &base, int pixelSize, int weight);
int vmTextHeight(const QString &text, const QFont &font, int width);
