#include "CallHistoryRowDelegate.h"

#include "CallHistoryRowLayout.h"
#include "CallHistoryViewController.h"
#include "KTImages.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTShellTheme.h"
#include "KTTextLine.h"

#include <QHash>
#include <QPainter>
#include <QPixmapCache>

using KTPhoneKit::KTTextLine;

namespace {

// The arrow at the size it is shown, scaled once as a label with scaled contents would.
QPixmap arrowPixmap(const QString &name, int size, qreal ratio)
{
    if (name.isEmpty())
        return {};
    const QString key = QStringLiteral("kt-callhistory-arrow-%1-%2-%3").arg(name).arg(size).arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const QPixmap source = KTImages::imagePixmap(name);
    if (source.isNull())
        return {};
    const int device = qRound(size * ratio);
    pixmap = source.scaled(device, device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace

CallHistoryRowDelegate::CallHistoryRowDelegate(CallHistoryViewController *screen, QObject *parent)
    : KTScreenRowDelegate(parent)
    , m_screen(screen)
{
}

void CallHistoryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The item's background and selection first, as behind a row of its own.
    KTScreenRowDelegate::paint(painter, option, index);
    const CallHistoryRowLayout row = m_screen->rowLayout(index.row(), option.rect.size());
    if (row.nameText.isEmpty())
        return;
    const QRect all(QPoint(0, 0), option.rect.size());
    painter->save();
    painter->translate(option.rect.topLeft());
    painter->setClipRect(all);
    if (row.local) {
        QColor tint = KTPhoneKit::blueColor();
        tint.setAlphaF(0.06f);
        painter->fillRect(all, tint);
    }
    if (row.row > 0)
        painter->fillRect(QRect(0, 0, all.width(), 1), KTPhoneKit::fillColor());
    if (row.local) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(KTPhoneKit::blueColor());
        painter->drawEllipse(row.dot);
        painter->restore();
    }
    const QPixmap arrow = arrowPixmap(row.arrowName, row.icon.width(), painter->device()->devicePixelRatioF());
    if (!arrow.isNull())
        painter->drawPixmap(row.icon.topLeft(), arrow);

    const bool compact = row.compact;
    const QColor secondary = KTShellTheme::secondaryTextColor();
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    KTTextLine::paintText(painter, row.name, row.nameText, KTPhoneKit::font(compact ? 11.5 : 14, 600),
                          KTPhoneKit::primaryTextColor(), left, 1);
    KTTextLine::paintText(painter, row.date, row.dateText, KTPhoneKit::font(compact ? 9.5 : 13, 400), secondary, right, 1);
    const QFont small = KTPhoneKit::font(compact ? 9.5 : 12, 400);
    KTTextLine::paintText(painter, row.number, row.numberText, small, secondary, left, 1);
    KTTextLine::paintText(painter, row.status, row.statusText, small,
                          row.statusMissed ? KTPhoneKit::redColor() : secondary, right, 1);
    if (!row.summary.isEmpty())
        KTTextLine::paintText(painter, row.summary, row.summaryText, KTPhoneKit::font(compact ? 10 : 11, 400), secondary,
                              left, 0);
    painter->restore();
}
