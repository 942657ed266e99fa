// Painting the message list from its measured rows: only colours and fonts are chosen here.
#include "ChatMessageListView.h"

#include "ChatFillWidget.h"
#include "KTAppearance.h"
#include "KTImages.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace {

bool dark()
{
    return ChatColors::isDark();
}

// The 217 alpha is about 85 per cent, so the bubble or card beneath shines through a little.
// textDocumentForMessage uses the same two values for incoming text.
QColor primaryText()
{
    return dark() ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

QColor outgoingBubble()
{
    return dark() ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
}

QColor incomingBubble()
{
    return dark() ? QColor::fromRgbF(0.2f, 0.2f, 0.2f) : QColor::fromRgbF(0.93f, 0.93f, 0.93f);
}

QColor cardColor()
{
    return dark() ? QColor::fromRgbF(0.2f, 0.2f, 0.2f) : QColor(Qt::white);
}

QColor linkColor()
{
    return dark() ? QColor(0x41, 0x9C, 0xFF) : QColor(0x00, 0x68, 0xDA);
}

// Replaces the alpha and does not multiply it, so a caller that wants to weaken an already
// translucent colour has to pass the product itself, as the file detail line does.
QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

void fillRounded(QPainter *p, const QRectF &r, qreal radius, const QColor &color)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p->fillPath(path, color);
}

// Leaves the painter with this font and pen, so callers must set their own pen afterwards or rely
// on the save and restore in paintRow. With Qt::ElideNone the text goes out at full length;
// otherwise it is shortened to the width of r.
void drawText(QPainter *p, const QRect &r, const QString &text, const QFont &font, const QColor &color,
              Qt::Alignment align, Qt::TextElideMode elide = Qt::ElideRight)
{
    p->setFont(font);
    p->setPen(color);
    const QString shown = elide == Qt::ElideNone ? text : QFontMetrics(font).elidedText(text, elide, r.width());
    p->drawText(r, int(align), shown);
}

// The pixmap is requested at size 24 and drawn into r, so a rectangle of another size would scale
// it. A name without a picture draws nothing.
void drawSymbol(QPainter *p, const QRect &r, const QString &name, const QColor &color)
{
    const QPixmap pixmap = KTImages::symbolPixmap(name, 24, color);
    if (!pixmap.isNull())
        p->drawPixmap(r, pixmap);
}

} // namespace

void ChatMessageListView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const QRect exposed = event->rect();
    painter.fillRect(exposed, QApplication::palette().color(QPalette::Window));
    if (rows.isEmpty()) {
        // With no rows there is nothing to keep, so this empties the document cache.
        dropDocumentsAwayFromView();
        return;
    }
    measureVisibleRows();
    // The scroll value is read after measuring, because new heights can change the range and make
    // the bar clamp its value.
    const int v = verticalScrollBar()->value();
    const int top = v + exposed.top();
    int first = 0;
    // With tops 0, 60 and 150, a scroll value of 40 and an exposed strip from 30, top is 70 and
    // painting starts at row 1, drawn at y 20. A strip below the last row of a short conversation
    // starts from row 0 instead.
    if (top >= 0 && top < contentHeight)
        first = rowAtContentY(top);
    for (int i = first; i < rows.size(); ++i) {
        const int y = rowTops.at(i) - v;
        // Row tops are in ascending order, so once one row starts below the exposed strip the
        // later ones do too.
        if (y > exposed.bottom())
            break;
        paintRow(&painter, rows.at(i), y);
    }
    // Trimming waits until the rows are drawn, so that the documents they have just used stay
    // cached for the next paint and for hit testing.
    dropDocumentsAwayFromView();
}

// Rectangles in a row are relative to its own top, so the painter is moved down by y and they are
// used unchanged. The outer save and restore undo that shift along with the opacity, pen, brush
// and font, which the drawing below changes freely.
void ChatMessageListView::paintRow(QPainter *p, const ChatMessageLayout &row, int y) const
{
    p->save();
    p->translate(0, y);
    if (row.pending)
        p->setOpacity(0.5);
    const QColor accent = KTAppearance::accentColor();
    const Qt::Alignment side = (row.outgoing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;

    if (row.showsTimestamp)
        drawText(p, row.timestampRect, row.timestampText, chatFont(10, 400), ChatColors::secondaryTint(77 / 255.0),
                 Qt::AlignCenter, Qt::ElideNone);
    if (row.showsSender) {
        p->drawPixmap(row.avatarRect, row.avatar);
        drawText(p, row.senderNameRect, row.senderName, chatFont(12, 500), ChatColors::secondaryTint(153 / 255.0), side);
        if (!row.senderDetail.isEmpty())
            drawText(p, row.senderDetailRect, row.senderDetail, chatFont(10, 400), ChatColors::secondaryTint(77 / 255.0),
                     side);
    }
    if (row.hasReply) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(row.replyRect), 6, 6);
        p->fillPath(shape, ChatColors::secondaryTint(0.10));
        // The clip makes the 3-pixel accent bar follow the rounded corners. It is lifted again
        // before the reply text is drawn.
        p->save();
        p->setClipPath(shape);
        p->fillRect(QRect(row.replyRect.left(), row.replyRect.top(), 3, row.replyRect.height()), accent);
        p->restore();
        // Both corners belong to the box: a reply rectangle from 0 to 199 gives text from 8 to
        // 195, clear of the bar and 4 pixels short of the right edge.
        const QRect textBox(QPoint(row.replyRect.left() + 8, row.replyRect.top()),
                            QPoint(row.replyRect.right() - 4, row.replyRect.bottom()));
        drawText(p, textBox, row.replyText, chatFont(10, 400), ChatColors::secondaryTint(153 / 255.0),
                 Qt::AlignLeft | Qt::AlignVCenter);
    }

    const QRect b = row.bubbleRect;
    // QRect's right and bottom are the last pixels inside, so the width is R - L + 1. The odd
    // constants below, such as 39, 69 and 51, come from that missing pixel.
    const int L = b.left(), T = b.top(), R = b.right(), B = b.bottom();
    switch (row.kind) {
    case ChatMessageLayout::Text:
        fillRounded(p, b, 12, row.outgoing ? outgoingBubble() : incomingBubble());
        if (const QSharedPointer<QTextDocument> document = rowTextDocument(row)) {
            p->save();
            p->translate(row.textOrigin);
            // The painter already stands at textOrigin, so the clip starts at 0. A bubble of 200
            // by 50 leaves 176 by 32 for text.
            p->setClipRect(QRect(0, 0, b.width() - 24, b.height() - 18));
            QAbstractTextDocumentLayout::PaintContext context;
            // A cursor position of -1 draws no caret. The palette colour serves text without a
            // colour of its own and is set in each group, so it does not depend on which one is
            // current.
            context.cursorPosition = -1;
            const QColor text = row.outgoing ? QColor(Qt::white) : primaryText();
            for (int group = 0; group < QPalette::NColorGroups; ++group)
                context.palette.setColor(QPalette::ColorGroup(group), QPalette::Text, text);
            document->documentLayout()->draw(p, context);
            p->restore();
        }
        break;
    case ChatMessageLayout::Image: {
        p->save();
        QPainterPath clip;
        clip.addRoundedRect(QRectF(b), 8, 8);
        p->setClipPath(clip);
        // The picture is stretched to fill the bubble, so its proportions have to be settled when
        // bubbleRect is computed.
        p->drawPixmap(b, row.image);
        p->restore();
        break;
    }
    case ChatMessageLayout::ImageLoading: {
        // For an outgoing row the 240-pixel box ends exactly at R, since R - 239 is its first
        // pixel.
        const QRect box(row.outgoing ? R - 239 : L, T + (B - T + 1) / 2 - 10, 240, 20);
        drawText(p, box, QStringLiteral("Loading image..."), chatFont(11, 400), chatSecondaryTextColor(), Qt::AlignCenter,
                 Qt::ElideNone);
        break;
    }
    case ChatMessageLayout::File: {
        fillRounded(p, b, 12, row.outgoing ? outgoingBubble() : incomingBubble());
        const QColor fg = row.outgoing ? QColor(Qt::white) : primaryText();
        // Centres 40 pixels in the height: with T at 0 and B at 59 the offset is (59 - 39) / 2 =
        // 10, leaving 10 above and below.
        const QRect square(L + 10, T + (B - T - 39) / 2, 40, 40);
        if (!row.image.isNull()) {
            p->save();
            QPainterPath clip;
            clip.addRoundedRect(QRectF(square), 6, 6);
            p->setClipPath(clip);
            // The whole picture fits in the square: 100 by 50 becomes 40 by 20, centred. Smaller
            // pictures are enlarged as well.
            const QSize fitted = row.image.size().scaled(40, 40, Qt::KeepAspectRatio);
            QRect target(QPoint(0, 0), fitted);
            target.moveCenter(square.center());
            p->drawPixmap(target, row.image);
            p->restore();
        } else if (!row.fileIcon.isEmpty()) {
            drawSymbol(p, QRect(square.left() + 8, square.top() + 8, 24, 24), row.fileIcon, fg);
        }
        // Leaves 60 pixels on the left and 10 on the right: in a bubble 240 wide, R - L is 239 and
        // w is 170.
        const int w = R - L - 69;
        // Eliding in the middle keeps the end of a long name, and with it the extension, readable.
        drawText(p, QRect(L + 60, T + 12, w, 18), row.fileName, chatFont(12, 500), fg, Qt::AlignLeft | Qt::AlignVCenter,
                 Qt::ElideMiddle);
        drawText(p, QRect(L + 60, T + 32, w, 14), row.fileDetail, chatFont(10, 400), withAlpha(fg, fg.alphaF() * 0.7),
                 Qt::AlignLeft | Qt::AlignVCenter);
        break;
    }
    case ChatMessageLayout::LinkPreview: {
        fillRounded(p, b, 10, cardColor());
        const QRect icon(L + 10, T + (B - T - 23) / 2, 24, 24);
        if (!row.favicon.isNull())
            p->drawPixmap(icon, row.favicon);
        else
            drawSymbol(p, icon, QStringLiteral("globe"), chatSecondaryTextColor());
        const int X = L + 42;
        // The text starts after 10 + 24 + 8 pixels and stops 10 before the edge: a card 300 wide
        // gives 299 - 51 = 248.
        const int W = R - L - 51;
        const QFont titleFont = chatFont(12, 700);
        p->setFont(titleFont);
        p->setPen(dark() ? QColor(Qt::white) : QColor(Qt::black));
        QTextLayout layout(row.linkTitle, titleFont);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal lineY = 0;
        QList<QTextLine> lines;
        // A fourth line is laid out but not drawn: its existence tells that the title goes on
        // after the third.
        while (lines.size() < 4) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // The width decides where the line breaks, so it must be set before the height is read
            // and before the next line is created.
            line.setLineWidth(W);
            line.setPosition(QPointF(0, lineY));
            lineY += line.height();
            lines << line;
        }
        layout.endLayout();
        const QFontMetrics fm(titleFont);
        for (int n = 0; n < lines.size() && n < 3; ++n) {
            const QTextLine &line = lines.at(n);
            const int top = T + 8 + int(line.y());
            const int h = int(std::ceil(line.height()));
            if (top + h > T + 51)
                break;
            QString text = row.linkTitle.mid(line.textStart(), line.textLength());
            // The rest of the title is passed on, not just this line's words: those would fit the
            // width and get no ellipsis.
            if (n == 2 && lines.size() > 3)
                text = fm.elidedText(row.linkTitle.mid(line.textStart()), Qt::ElideRight, W);
            p->drawText(QRect(X, top, W, h), Qt::AlignLeft | Qt::AlignVCenter, text);
        }
        drawText(p, QRect(X, T + 50, W, 14), row.linkHost, chatFont(10, 400), ChatColors::secondaryTint(153 / 255.0),
                 Qt::AlignLeft | Qt::AlignVCenter);
        drawText(p, QRect(X, T + 64, W, 14), row.linkUrl, chatFont(10, 400), linkColor(),
                 Qt::AlignLeft | Qt::AlignVCenter);
        break;
    }
    case ChatMessageLayout::Action: {
        fillRounded(p, b, 12, cardColor());
        const QColor tint = row.actionButton == 1 ? (dark() ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30))
            : row.actionButton == 2                 ? accent
                                                    : chatSecondaryTextColor();
        drawSymbol(p, QRect(L + 12, T + 14, 24, 24), row.actionIcon, tint);
        // Leaves 48 pixels on the left and 12 on the right, so a bubble 300 wide gives 240.
        const int w = R - 12 - (L + 48) + 1;
        drawText(p, QRect(L + 48, T + 12, w, 20), row.actionText, chatFont(13, 600), primaryText(),
                 Qt::AlignLeft | Qt::AlignVCenter);
        if (!row.actionButtonText.isEmpty())
            drawText(p, QRect(L + 48, T + 38, w, 14), row.actionButtonText, chatFont(11, 400), linkColor(),
                     Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideNone);
        break;
    }
    default:
        break;
    }

    // Drawn after the content, so pictures darken too, by about 15 per cent. Chips come later and
    // keep their colours.
    if (row.index == highlightedRow && highlightedRow >= 0)
        fillRounded(p, b, 12, QColor(0, 0, 0, 38));

    for (const ChatReactionChip &chip : row.reactions) {
        // Moving the edges in by half a pixel puts the 1-pixel outline on whole pixels, where
        // antialiasing does not blur it.
        const QRectF r = QRectF(chip.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = chip.rect.height() / 2.0;
        // Both branches set pen and brush, because drawText leaves its text colour as the pen for
        // the next chip.
        if (chip.mine) {
            p->setPen(QPen(accent, 1));
            p->setBrush(withAlpha(accent, 0.18));
        } else {
            p->setPen(Qt::NoPen);
            p->setBrush(ChatColors::secondaryTint(0.12));
        }
        p->drawRoundedRect(r, radius, radius);
        drawText(p, chip.rect, chip.label, chatFont(11, 400), primaryText(), Qt::AlignCenter, Qt::ElideNone);
    }
    p->restore();
}
