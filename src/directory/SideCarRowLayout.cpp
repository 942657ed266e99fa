/*
 * Works out what an extension row shows and where, apart from any widget or view. compute() turns
 * a row state, a size and the hover flag into a value holding texts, colours and rectangles;
 * paintStatus() draws the status mark from that value. Positions are relative to the row, so the
 * painter must already be moved to its corner.
 */
#include "SideCarRowLayout.h"

#include "KTAppearance.h"
#include "KTImages.h"
#include "KTPhoneKitColors.h"

#include <QPainter>

namespace {
constexpr int kStatusWidth = 22;
constexpr int kLabelX = 24;
// A button is 28 wide, which leaves a gap of 2.
constexpr int kButtonStride = 30;
// Other statuses, including the default -1, are drawn as free.
constexpr int kBusy = 1;

// Plain character pointers let the table be constexpr; compute() turns them into QStrings.
struct ButtonDef
{
    const char *kind;
    const char *symbol;
    const char *toolTip;
};
constexpr ButtonDef kTransfer{"transfer", "arrow.uturn.right", "Transfer Call"};
constexpr ButtonDef kVoicemail{"voicemail", "envelope.fill", "Transfer to Voicemail"};
constexpr ButtonDef kVideo{"video", "video.fill", "Video Call"};
constexpr ButtonDef kChat{"chat", "message.fill", "Chat"};
constexpr ButtonDef kCall{"call", "phone.fill", "Call"};
} // namespace

SideCarRowLayout SideCarRowLayout::compute(const SideCarRowState &state, int row, const QSize &size, bool hovered)
{
    SideCarRowLayout out;
    const Directory &entry = state.entry;
    out.row = row;
    out.hovered = hovered;
    out.extension = entry.isExtension();
    out.busy = state.status == kBusy;
    if (!out.extension)
        out.statusSymbol = entry.type == QLatin1String("dial") ? QStringLiteral("circle.grid.3x3.fill")
                                                               : QStringLiteral("star.fill");
    // The accessible text in SideCarRowModel::data follows the same rule; change both together.
    out.labelText = state.showNumbers && out.extension ? entry.displayLabel() : entry.nameOnly();
    out.highlighted = entry.highlighted;
    out.labelColor = entry.highlighted ? KTAppearance::accentColor() : KTPhoneKit::primaryTextColor();

    // Transfer actions while a call is up, else video, chat and call.
    QList<ButtonDef> defs;
    if (state.transferMode) {
        if (!entry.number().isEmpty())
            defs.append(kTransfer);
        if (out.extension)
            defs.append(kVoicemail);
    } else {
        // Video and chat need an owner handle, a call needs a number; an entry with neither gets
        // no buttons.
        if (!entry.ownerHandle.isEmpty()) {
            defs.append(kVideo);
            defs.append(kChat);
        }
        if (!entry.number().isEmpty())
            defs.append(kCall);
    }
    const int w = size.width();
    const int h = size.height();
    const int n = int(defs.size());
    out.status = QRect(0, 0, kStatusWidth, h);
    // A hovered row shortens its label to make room for the buttons: at width 232 with three
    // buttons it is 118 wide instead of 208. The floor of 10 keeps the width positive in narrow
    // rows.
    out.label = QRect(kLabelX, 0, std::max(10, hovered ? w - kLabelX - kButtonStride * n : w - kLabelX), h);
    for (int i = 0; i < n; ++i) {
        out.buttonKinds.append(QString::fromLatin1(defs.at(i).kind));
        out.buttonSymbols.append(QString::fromLatin1(defs.at(i).symbol));
        out.toolTips.append(QString::fromLatin1(defs.at(i).toolTip));
        // Buttons are aligned to the right and placed whether or not the row is hovered. At width
        // 232 three of them start at 143, 173 and 203, the last ending one pixel before the edge;
        // a height of 44 puts them at y 7.
        out.buttons.append(QRect(w + 1 - kButtonStride * n + kButtonStride * i, (h - 30) / 2, 28, 30));
    }
    return out;
}

void SideCarRowLayout::paintStatus(QPainter *painter, const SideCarRowLayout &layout)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect &cell = layout.status;
    const int h = cell.height();
    if (layout.extension) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(layout.busy ? KTPhoneKit::redColor() : freeColor());
        // Multiplying by 0.5 keeps the half pixel of odd heights, so the dot is truly centred:
        // height 45 gives 17.5, where the pixmap below is placed at 17.
        painter->drawEllipse(QRectF(cell.x() + 8, cell.y() + (h - 10) * 0.5, 10, 10));
    } else {
        painter->drawPixmap(QPoint(cell.x() + 4, cell.y() + (h - 10) / 2),
                            KTImages::symbolPixmap(layout.statusSymbol, 10, KTPhoneKit::secondaryTextColor()));
    }
    painter->restore();
}
