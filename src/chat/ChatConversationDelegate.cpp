/*
 * Paints the rows of the conversation list: conversations, section headers and "show more" lines.
 * paint fetches the typed item behind the index and hands it to one helper per kind; sizeHint
 * gives each kind the fixed height that the helpers' pixel offsets are laid out for. Names,
 * counts, search state and cached pictures are read from the screen object at paint time, so the
 * delegate keeps no copy that could go stale. Names and text previews go through
 * drawHighlightedText, which wraps, shortens and marks search matches.
 */
#include "ChatConversationDelegate.h"

#include "ChatConversationListModel.h"
#include "ChatFillWidget.h"
#include "ChatViewController.h"
#include "KTAppearance.h"
#include "KTImages.h"

#include "ChatImageCache.h"
#include "ChatMessageLayout.h"

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

// Gives null when the index comes from another kind of model, a proxy for example. paint then
// draws nothing and sizeHint falls back to the conversation height.
const ChatConversationListItem *rowOf(const QModelIndex &index)
{
    const auto *model = qobject_cast<const ChatConversationListModel *>(index.model());
    return model ? model->itemAt(index.row()) : nullptr;
}

// Multiplies the alpha the colour already has instead of replacing it: 0.5 scaled by 0.22 gives
// 0.11.
QColor withAlphaScaled(QColor c, qreal factor)
{
    c.setAlphaF(float(c.alphaF() * factor));
    return c;
}

QColor separatorColor()
{
    return ChatColors::isDark() ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26);
}

} // namespace

ChatConversationDelegate::ChatConversationDelegate(ChatViewController *screen, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_screen(screen)
{
}

// Depends on the row rectangle alone, so other code can get the same area the header paints. A
// QRect made from two points includes both, so the width is the text plus 8 pixels: text 70 wide
// gives 78, 4 to spare on each side. The font must stay the one paintSectionHeader uses, or the
// measured width no longer fits.
QRect ChatConversationDelegate::markAllReadRect(const QRect &row)
{
    const int tw = QFontMetrics(chatFont(11, 600)).horizontalAdvance(QStringLiteral("Mark all read"));
    return QRect(QPoint(row.right() - tw - 19, row.top() + 6), QPoint(row.right() - 12, row.top() + 25));
}

QSize ChatConversationDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The viewport's width is preferred, as it leaves out the scroll bar; the option's rectangle
    // is the fallback without a screen or list.
    int width = option.rect.width();
    if (m_screen && m_screen->conversationListView)
        width = m_screen->conversationListView->viewport()->width();
    const ChatConversationListItem *item = rowOf(index);
    // The conversation height centres the avatar: 17 above, 40 for the picture, 17 below. Change
    // these numbers together with the offsets in the paint helpers.
    int height = 74;
    if (item && item->kind == ChatConversationListItem::SectionHeaderRow)
        height = 32;
    else if (item && item->kind == ChatConversationListItem::ShowMoreRow)
        height = 28;
    return QSize(width, height);
}

void ChatConversationDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const ChatConversationListItem *item = rowOf(index);
    if (!item)
        return;
    // The helpers change pen, brush and font without putting them back; this pair keeps that from
    // leaking into the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    if (item->kind == ChatConversationListItem::ConversationRow)
        paintConversationRow(painter, option, *item);
    else if (item->kind == ChatConversationListItem::ShowMoreRow)
        paintShowMoreRow(painter, option.rect, *item);
    else if (item->kind == ChatConversationListItem::SectionHeaderRow)
        paintSectionHeader(painter, option.rect, *item);
    painter->restore();
}

void ChatConversationDelegate::paintConversationRow(QPainter *painter, const QStyleOptionViewItem &option,
                                                    const ChatConversationListItem &item) const
{
    const QRect r = option.rect;
    const ChatConversationPtr c = item.conversation;
    if (!c || !m_screen)
        return;
    const bool dark = ChatColors::isDark();
    const int x = r.x();
    const int y = r.y();
    // Painted first because it covers the whole row; everything after it goes on top.
    if (option.state & QStyle::State_Selected)
        painter->fillRect(r, withAlphaScaled(KTAppearance::accentColor(), dark ? 0.35 : 0.22));

    // The first participant who is not the current user supplies picture and initials, in a group
    // too. "?" remains when there is no such participant.
    QString initials = QStringLiteral("?");
    QPixmap photo;
    for (const auto &p : c->participants) {
        if (p && p->userId != m_screen->currentUserId) {
            if (!p->profileImageData.isNull())
                photo = QPixmap::fromImage(p->profileImageData);
            initials = chatAvatarInitials(p->displayName());
            break;
        }
    }
    const QRect avatarBox(x + 8, y + 17, 40, 40);
    painter->drawPixmap(avatarBox, photo.isNull() ? chatAvatarPixmap(m_screen, initials, 40)
                                                  : KTImages::circularPixmap(photo, 40));

    // Both corners count, so x to x + 2 is a strip 3 pixels wide. It comes after the selection
    // fill and so stays visible on a selected row.
    if (c->isUnread())
        painter->fillRect(QRect(QPoint(x, y), QPoint(x + 2, r.bottom())), KTAppearance::greenColor());

    painter->setFont(chatFont(10, 400));
    painter->setPen(ChatColors::tertiaryText());
    painter->drawText(QRect(QPoint(r.right() - 91, y + 14), QPoint(r.right() - 12, y + 27)),
                      Qt::AlignRight | Qt::AlignVCenter, m_screen->listTimestampText(c->lastActivity));

    const QString highlight = m_screen->showingSearchResults ? m_screen->searchHighlightText : QString();
    // The width leaves room for the timestamp. In a row from 0 to 299 the name gets 148 pixels, 56
    // to 203, and the timestamp box spans 208 to 287. qMax keeps a very narrow list from giving a
    // negative width.
    drawHighlightedText(painter, QRect(x + 56, y + 10, qMax(0, r.right() - x - 151), 18),
                        c->displayName(m_screen->currentUserId), highlight, chatFont(13, c->isUnread() ? 600 : 400),
                        ChatColors::primaryText(), 1);

    // Stays null for a conversation without messages; the uses of `last` below test it first.
    const ChatMessagePtr last = c->messages.isEmpty() ? ChatMessagePtr() : c->messages.constLast();
    int left = x + 56;
    if (last && last->type == ChatMessageType::Image && !last->mediaURL().isEmpty()) {
        // The small version is looked up under its own "thumb:" key, then the full picture. If
        // neither is cached the row has no thumbnail and the preview keeps the left edge of the
        // name.
        QPixmap thumb = m_screen->cachedPixmapForURL(QStringLiteral("thumb:") + last->mediaURL());
        if (thumb.isNull())
            thumb = m_screen->cachedPixmapForURL(last->mediaURL());
        if (!thumb.isNull()) {
            const QRect square(x + 56, y + 30, 32, 32);
            // The rounded clip is meant for the thumbnail alone; restoring right after it leaves
            // the preview text unclipped.
            painter->save();
            QPainterPath clip;
            clip.addRoundedRect(QRectF(square), 4, 4);
            painter->setClipPath(clip);
            // Scales to device pixels so the picture stays sharp on dense screens: at ratio 2 the
            // target is 64 by 64, drawn into 32 logical pixels.
            const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            const QPixmap scaled = thumb.scaled(qRound(32 * ratio), qRound(32 * ratio), Qt::KeepAspectRatioByExpanding,
                                                Qt::SmoothTransformation);
            painter->drawPixmap(square, scaled);
            painter->restore();
            // 56 for the text column, 32 for the picture and 6 of space.
            left = x + 94;
        }
    }

    const QFont previewFont = chatFont(11, 400);
    // Ends at r.right() - 12, in line with the timestamp above it.
    const QRect previewBox(left, y + 30, qMax(0, r.right() - 11 - left), 32);
    const bool attachment = last
        && (last->type == ChatMessageType::Image || last->type == ChatMessageType::Pdf
            || last->type == ChatMessageType::File);
    // An attachment shows an icon and a fixed label. During a search this branch is skipped, so
    // the preview text that goes with the search can appear.
    if (!m_screen->showingSearchResults && attachment) {
        const int h = QFontMetrics(previewFont).height();
        const QString symbol = last->type == ChatMessageType::Image ? QStringLiteral("camera.fill")
            : last->type == ChatMessageType::Pdf                    ? QStringLiteral("doc.fill")
                                                                    : QStringLiteral("paperclip");
        const QString label = last->type == ChatMessageType::Image ? QStringLiteral(" Photo")
            : last->type == ChatMessageType::Pdf                   ? QStringLiteral(" PDF")
                                                                   : QStringLiteral(" Attachment");
        const QPixmap icon = KTImages::symbolPixmap(symbol, 11, ChatColors::secondaryText());
        // Centres the icon on the text line: with a line height of 15 it starts (15 - 11) / 2 = 2
        // pixels down. The label begins right at the icon's edge, and its leading space makes the
        // gap.
        if (!icon.isNull())
            painter->drawPixmap(QRect(left, y + 30 + (h - 11) / 2, 11, 11), icon);
        painter->setFont(previewFont);
        painter->setPen(ChatColors::secondaryText());
        painter->drawText(QRect(QPoint(left + 11, y + 30), QPoint(previewBox.right(), y + 30 + h - 1)),
                          Qt::AlignLeft | Qt::AlignVCenter, label);
    } else if (!m_screen->showingSearchResults) {
        drawHighlightedText(painter, previewBox, c->lastMessagePreview(), QString(), previewFont,
                            ChatColors::secondaryText(), 2);
    } else {
        drawHighlightedText(painter, previewBox, m_screen->previewTextForConversation(c), highlight, previewFont,
                            ChatColors::secondaryText(), 2);
    }

    painter->setPen(QPen(separatorColor(), 1));
    // The half pixel puts the pen on the centre of the last pixel row. In a row from 0 to 73 the
    // line lies at 73.5 and fills row 73; on a whole number, antialiasing would smear it over two
    // rows.
    painter->drawLine(QPointF(x, r.bottom() + 0.5), QPointF(r.right() + 1, r.bottom() + 0.5));
}

void ChatConversationDelegate::paintSectionHeader(QPainter *painter, const QRect &r,
                                                  const ChatConversationListItem &item) const
{
    const bool dark = ChatColors::isDark();
    painter->fillRect(r, dark ? QColor(255, 255, 255, 17) : withAlphaScaled(KTAppearance::accentColor(), 0.13));
    // item.title is the key for the collapsed set and both count tables. Only `shown` may be
    // altered for display, or these lookups would miss.
    const bool collapsed = m_screen && m_screen->collapsedSections.contains(item.title);
    painter->drawPixmap(QRect(r.x() + 13, r.y() + 10, 12, 12),
                        KTImages::symbolPixmap(collapsed ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down"),
                                               12, ChatColors::secondaryText()));
    QString shown = item.title;
    QString icon;
    if (item.title.contains(QLatin1String("Notifications"))) {
        icon = QStringLiteral("bell.fill");
        shown = QStringLiteral("Notifications");
    } else if (item.title == QLatin1String("Video Chat")) {
        icon = QStringLiteral("video.fill");
    }
    // Left edge of the title: 30 without an icon, 50 with one, which is 16 for the icon and 4 of
    // space.
    int k = r.x() + 30;
    if (!icon.isEmpty()) {
        painter->drawPixmap(QRect(r.x() + 30, r.y() + 8, 16, 16), KTImages::symbolPixmap(icon, 16, ChatColors::primaryText()));
        k = r.x() + 50;
    }
    // `w` is the right edge still free. Whatever is drawn on the right moves it left, so the
    // unread badge lands beside the total count or the "Mark all read" text, whichever the section
    // has.
    int w = r.right() - 11;
    if (item.title == QLatin1String("Unread")) {
        const QRect mark = markAllReadRect(r);
        painter->setFont(chatFont(11, 600));
        painter->setPen(KTAppearance::accentColor());
        painter->drawText(mark, Qt::AlignCenter, QStringLiteral("Mark all read"));
        w = mark.left() - 10;
    } else if (m_screen && m_screen->sectionTotalCounts.contains(item.title)) {
        painter->setFont(chatFont(11, 500));
        painter->setPen(ChatColors::tertiaryText());
        painter->drawText(QRect(QPoint(w - 30, r.y() + 8), QPoint(w - 1, r.y() + 23)), Qt::AlignRight | Qt::AlignVCenter,
                          QString::number(m_screen->sectionTotalCounts.value(item.title)));
        // 30 for the count's box and 6 of space before the badge.
        w -= 36;
    }
    // A section missing from the table gives 0, and no badge is drawn.
    const int unread = m_screen ? m_screen->sectionUnreadCounts.value(item.title) : 0;
    if (unread > 0) {
        const QString n = QString::number(unread);
        // Allows about 7 pixels per digit plus 10 of padding, with the badge's height as the
        // minimum: one digit gives 18 instead of 17, two give 24, three give 31.
        const int bw = qMax(7 * int(n.size()) + 10, 18);
        const QRectF box(w - bw, r.y() + 7, bw, 18);
        painter->setPen(QPen(KTAppearance::greenColor(), 1.5));
        painter->setBrush(Qt::NoBrush);
        // The pen is 1.5 wide and centred on the outline, so moving in by half of it, 0.75, keeps
        // the stroke inside the box. The radius shrinks likewise, from 9 to 8.25, and the ends
        // stay round.
        painter->drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 8.25, 8.25);
        painter->setFont(chatFont(11, 600));
        painter->drawText(box, Qt::AlignCenter, n);
    }
    const QFont titleFont = chatFont(13, 600);
    painter->setFont(titleFont);
    painter->setPen(ChatColors::primaryText());
    // Keeps a fixed strip on the right for count and badge. In a header from 0 to 299 without an
    // icon the title gets 299 - 30 - 79 = 190 pixels and is shortened beyond that.
    const QRect titleBox(k, r.y() + 7, qMax(0, r.right() - k - 79), 18);
    painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(titleFont).elidedText(shown, Qt::ElideRight, titleBox.width()));
}

void ChatConversationDelegate::paintShowMoreRow(QPainter *painter, const QRect &r,
                                                const ChatConversationListItem &item) const
{
    painter->setFont(chatFont(12, 500));
    painter->setPen(KTAppearance::accentColor());
    // A positive count is the number of hidden rows to name, as in "Show 5 more"; zero turns the
    // row into the one that folds the list up again.
    const QString text = item.count > 0 ? QStringLiteral("Show %1 more").arg(item.count) : QStringLiteral("Show less");
    painter->drawText(QRect(QPoint(r.x() + 56, r.top()), QPoint(r.right() - r.x(), r.bottom())),
                      Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->setPen(QPen(separatorColor(), 1));
    painter->drawLine(QPointF(r.x(), r.bottom() + 0.5), QPointF(r.right() + 1, r.bottom() + 0.5));
}

void drawHighlightedText(QPainter *painter, const QRect &target, const QString &text, const QString &highlight,
                         const QFont &font, const QColor &color, int maxLines)
{
    const int W = target.width();
    QString shown = text;
    // QTextLayout breaks lines at U+2028 within one layout, but not at a newline. One character
    // replaces one, so text positions stay the same.
    shown.replace(QLatin1Char('\n'), QChar(0x2028));
    // Has to happen before the search for matches, whose positions refer to the final string.
    // simplified() also turns the line separators into spaces, so the text is a single line.
    if (maxLines == 1)
        shown = QFontMetrics(font).elidedText(shown.simplified(), Qt::ElideRight, W);
    QList<QTextLayout::FormatRange> ranges;
    // An empty search text would be found at every position without moving `from` forward, and the
    // loop below would not end.
    if (!highlight.isEmpty()) {
        int from = 0;
        while (true) {
            const int at = shown.indexOf(highlight, from, Qt::CaseInsensitive);
            if (at < 0)
                break;
            QTextLayout::FormatRange range;
            range.start = at;
            range.length = int(highlight.size());
            range.format.setBackground(QColor::fromRgbF(1.0f, 0.92f, 0.23f, 0.55f));
            range.format.setForeground(ChatColors::primaryText());
            ranges << range;
            // Continues behind the match, so ranges do not overlap: "aa" in "aaaa" is marked at 0
            // and 2.
            from = at + int(highlight.size());
        }
    }
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(maxLines != 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setFormats(ranges);
    layout.beginLayout();
    qreal lineY = 0;
    QList<QTextLine> lines;
    // Lays out one line more than may be shown. If that line exists the text is too long, and the
    // rest of the text need not be laid out to know it.
    while (lines.size() < maxLines + 1) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where the line breaks and how much text it takes, so it must be set
        // before the height is read and the next line is created.
        line.setLineWidth(W);
        line.setPosition(QPointF(0, lineY));
        lineY += line.height();
        lines << line;
    }
    layout.endLayout();
    if (lines.isEmpty())
        return;
    painter->save();
    painter->setPen(color);
    painter->setFont(font);
    // Number of lines the layout itself draws. If everything fits, that is all of them; otherwise
    // the last permitted line is held back to be drawn with an ellipsis. With maxLines 2, two
    // lines give 2 and three give 1.
    const int v = lines.size() <= maxLines ? int(lines.size()) : maxLines - 1;
    if (v > 0) {
        const QTextLine &lastShown = lines.at(v - 1);
        const QRectF box(target.topLeft(), QSizeF(W, lastShown.y() + lastShown.height()));
        // layout.draw paints every line it holds, including the held-back and the surplus one; the
        // clip hides those below line `v`.
        painter->setClipRect(QRectF(target).intersected(box));
        layout.draw(painter, target.topLeft(), {}, QRectF());
        // The shortened line lies below the clipped area and would be cut away otherwise.
        painter->setClipping(false);
    }
    if (lines.size() > maxLines) {
        const QTextLine &line = lines.at(maxLines - 1);
        // Takes all the text from the start of the last permitted line, not just that line's
        // share, so eliding has something to cut and adds the ellipsis. Separators become spaces
        // to keep it on one line.
        QString rest = shown.mid(line.textStart());
        rest.replace(QChar(0x2028), QLatin1Char(' '));
        rest = QFontMetrics(font).elidedText(rest, Qt::ElideRight, W);
        painter->drawText(QRectF(target.left(), target.top() + line.y(), W, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          rest);
    }
    painter->restore();
}
