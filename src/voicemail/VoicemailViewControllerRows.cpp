// Voicemail rows, playback and forwarding.

#include "VoicemailViewController.h"

#include "KTAppearance.h"
#include "KTHttp.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTMainThread.h"
#include "KTPlainText.h"
#include "KTSoundPlayer.h"
#include "KTSoundServer.h"
#include "VMTableView.h"
#include "VoicemailDisplay.h"
#include "VoicemailViewController_p.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTextDocument>
#include <QToolButton>

namespace {

// A transparent area of a row that runs a function when clicked.
class VMClickOverlay : public QWidget
{
public:
    // Paints no background of its own, so the labels beneath stay visible while it takes their
    // clicks.
    explicit VMClickOverlay(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    // May be left empty; the release handler tests it before the call.
    std::function<void()> onClick;

protected:
    // Accepting the press makes this widget receive the matching release. By default QWidget
    // ignores a press and passes it to the parent, and the release would go there too.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    // Acts on release, and only with the left button and the pointer still inside, so a press can
    // be taken back by dragging away.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
};

bool dark()
{
    return KTAppearance::instance()->isDark();
}

QColor actionColor()
{
    return dark() ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

QColor noteColor()
{
    return dark() ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

QColor deleteColor()
{
    return dark() ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// Text that fits neither form gives an invalid QDateTime, which is passed on as it is.
QDateTime noteDate(const QString &text)
{
    QDateTime d = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(text, Qt::ISODate);
    return d;
}

// Must equal the step viewForRow advances per note: text height plus 26, with 16 for an empty
// text, hence 42. A text 32 px high gives 58.
int noteHeight(const CINoteRecord &note, const QFont &font, int width)
{
    return note.noteText.isEmpty() ? 42 : vmTextHeight(note.noteText, font, width - 48) + 26;
}

} // namespace

// Measures the summary with the same HTML and font as the label that shows it. The width is 4 px
// less than the label's W - 36, and at least 10 so that a very narrow table still gives a layout.
// The height is rounded up so the last line is not cut.
int VoicemailViewController::summaryDocumentHeight(const QString &summary, int width) const
{
    QTextDocument doc;
    doc.setDefaultFont(vmFont(font(), 13, 500));
    doc.setDocumentMargin(0);
    doc.setTextWidth(std::max(width - 40, 10));
    doc.setHtml(vmSummaryHtml(summary));
    return int(std::ceil(doc.size().height()));
}

// The sum has to match the one viewForRow builds, since the notes are placed from the bottom of
// the row upwards.
int VoicemailViewController::noteBlockHeight(const struct Voicemail &vm, int width) const
{
    const QFont f = vmFont(font(), 12, 400);
    int sum = 0;
    for (const auto &note : vm.notes)
        sum += noteHeight(*note, f, width);
    return sum;
}

// Gives the table a row's height, and viewForRow relies on the same number for its layout. A row
// outside the visible list gets 80.
int VoicemailViewController::heightForRow(int row, int width)
{
    const VoicemailPtr vm = visibleAt(row);
    if (!vm)
        return 80;
    // Measuring text is the cost of every relayout; a voicemail's height only depends on these.
    HeightEntry &cached = m_heights[vm.data()];
    // The cached height holds while the width, the light or dark look, the note count and the use
    // of mailbox badges are the same. Anything else that changes a row's height has to be added
    // here.
    if (cached.width == width && cached.dark == dark() && cached.notes == vm->notes.size()
        && cached.badge == hasMultipleMailboxes)
        return cached.height;
    const QFont body = vmFont(font(), 13, 400);
    // One line of 18 px, which is what "No transcription available" takes when there is neither
    // summary nor message.
    int t = 18;
    if (!vm->summary.isEmpty()) {
        // Summary, one blank text line, 4 px, then the message, just as viewForRow stacks them. A
        // summary of 32, a line spacing of 16 and a message of 48 give 32 + 16 + 4 + 48 = 100.
        t = std::max(summaryDocumentHeight(vm->summary, width), 18) + QFontMetrics(body).lineSpacing();
        if (!vm->message.isEmpty())
            t += 4 + std::max(vmTextHeight(vm->message, body, width - 36), 18);
    } else if (!vm->message.isEmpty()) {
        t = std::max(vmTextHeight(vm->message, body, width - 36), 18);
    }
    const int n = vm->notes.isEmpty() ? 0 : noteBlockHeight(*vm, width) + 4;
    // 108 is the 40 px above the body plus the 68 px kept for the player line. With t = 100, no
    // notes and a one-line header the row is 208 high, and the body covers 40 to 139.
    cached = {width, dark(), vm->notes.size(), hasMultipleMailboxes, t + n + 108 + headerLayout(*vm, width).extraHeight};
    return cached.height;
}

// Decides where the header texts go, for both the height and the view of a row. It depends on just
// the voicemail, the width and the screen's settings, so the two calls agree. It tries one line,
// then for callers without a number one line with the date moved right, then two or three lines.
VoicemailViewController::HeaderLayout VoicemailViewController::headerLayout(const struct Voicemail &vm, int width) const
{
    const int W = width;
    const bool hasNumber = !vm.callerId.isEmpty();
    const QString name = vm.callerName.isEmpty() ? QStringLiteral("Unknown") : vm.callerName;
    // The weight must be the one viewForRow uses for the name label: an unread name is set bolder
    // and runs wider.
    const int nameAdvance = QFontMetrics(vmFont(font(), 13, vm.isRead ? 400 : 600)).horizontalAdvance(name) + 4;
    const bool badge = hasMultipleMailboxes && !vm.extension.isEmpty();
    const QString badgeText = QStringLiteral("Ext %1").arg(vm.extension);
    // 12 px of padding around the badge text; 0 when there is no badge, so it drops out of the
    // sums below.
    const int bw = badge ? QFontMetrics(vmFont(font(), 10, 600)).horizontalAdvance(badgeText) + 12 : 0;
    const QString dateText = vmRowDateText(vm.date);
    const int dateAdvance = QFontMetrics(vmFont(font(), 11, 400)).horizontalAdvance(dateText) + 8;
    // Short dates still get 50 px on the one-line layout, where the date has a fixed slot beside
    // the number.
    const int dw = std::max(dateAdvance, 50);
    const int chipWidth =
        hasNumber ? QFontMetrics(vmFont(font(), 11, 500)).horizontalAdvance(QStringLiteral("See All Calls")) + 20 : 0;
    // One line: the buttons at the right, "See All Calls" before them, then the number, the date
    // and the name. It serves while the name gets a fair share of it: the whole name, or half of
    // the line's room for texts.
    const int L = hasNumber ? W - 163 - chipWidth : W - 156;
    // For L = 480 half the text room is 234. A name 300 px wide must then get at least 234, while
    // a name of 90 px must be shown whole.
    const int fair = std::min(nameAdvance, std::max(60, (L - 12) / 2));
    // The name gets the room up to the next text on its line (the badge follows it), at least 60 px
    // where that leaves the name and its badge before `right`; true when that is its fair share.
    HeaderLayout out;
    // Writes the name and badge rectangles even when it returns false; a later attempt has to
    // overwrite both.
    const auto placeName = [&](int room, int right) {
        // The name takes the room it needs, up to the room offered. The second term lifts it to 60
        // px where the space before the next text allows that, and the max below keeps the width
        // from going negative.
        const int nw = std::max(std::min(room, nameAdvance), std::min(60, right - 12 - (badge ? bw + 6 : 0)));
        out.name = QRect(12, 8, std::max(nw, 0), 18);
        out.badge = badge ? QRect(out.name.width() + 18, 10, bw, 14) : QRect();
        // The badge, if there is one, is the last thing before the next text, so its right edge
        // decides whether the line fits.
        const int end = badge ? out.badge.right() : out.name.right();
        return end < right && out.name.width() >= fair;
    };
    // Both forms leave the same gap: the name, or the badge behind it, ends about 6 px before the
    // next text.
    const auto roomBefore = [&](int right) { return badge ? right + 6 - bw - 30 : right + 6 - 24; };

    // The number's slot starts at L - 114 and the date ends 6 px before it. With L = 480 and a
    // date of 60 the date starts at 300, so a 300 px name is cut to 282, which still beats its
    // fair share of 234 and keeps the row on one line.
    const int dateLeft = L - 120 - dw;
    if (placeName(roomBefore(dateLeft), dateLeft - 1)) {
        out.date = QRect(dateLeft, 8, dw, 18);
        if (hasNumber) {
            out.number = QRect(L - 114, 8, 105, 18);
            out.seeAll = QRect(L, 7, chipWidth, 20);
        }
        return out;
    }
    // Without a number, the date takes the number's place beside the buttons (a row without a
    // date shows none).
    if (!hasNumber) {
        // Moving into the number's slot wins the name 111 px compared with the first attempt.
        const QRect date = dateText.isEmpty() ? QRect() : QRect(L - 9 - dw, 8, dw, 18);
        // With neither number nor date the name may run up to just before the buttons.
        const int right = date.isEmpty() ? L - 6 : date.left() - 1;
        if (placeName(roomBefore(right), right)) {
            out.date = date;
            return out;
        }
    }
    // Two lines: the name up to the buttons; under it the mailbox badge, the date, the number
    // and "See All Calls" at the right. A number that does not fit whole beside the date takes a
    // third line of its own (cut with "…" only where even that line is too short for it).
    const int buttons = hasNumber ? W - 156 : W - 112;
    // Here the name shares its line with the buttons alone, so it gets everything before them and
    // is cut only if that is still too short.
    const int nw = std::min(nameAdvance, buttons - 6 - 24);
    out.name = QRect(12, 8, std::max(nw, 0), 18);
    // Clears a badge that a failed attempt above left on the first line.
    out.badge = QRect();
    // The extra line pushes the body down in viewForRow and enlarges the row in heightForRow by
    // the same amount.
    out.extraHeight = 24;
    int left = 12;
    if (badge) {
        out.badge = QRect(12, 34, bw, 14);
        left = out.badge.right() + 9;
    }
    int right = W - 25;
    if (hasNumber) {
        // Sits against the right margin but does not move left of the badge on a narrow row.
        out.seeAll = QRect(std::max(right - chipWidth, left), 31, chipWidth, 20);
        right = out.seeAll.left() - 8;
    }
    // Left-aligned here, so it takes its true text width instead of the padded slot, limited to
    // what is left before "See All Calls".
    if (!dateText.isEmpty())
        out.date = QRect(left, 32, std::clamp(dateAdvance, 0, std::max(right - left, 0)), 18);
    out.dateAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const int numberWidth =
        hasNumber ? QFontMetrics(vmFont(font(), 12, 400)).horizontalAdvance(vmDisplayNumber(vm.callerId)) + 4 : 0;
    const int numberLeft = out.date.isEmpty() ? left : out.date.right() + 11;
    // The number goes on the second line only if it fits whole. In a row 300 wide with a 90 px
    // chip and a 70 px date, the room runs from 92 to 177: a number of 85 fits, one of 86 goes to
    // the third line.
    if (hasNumber && numberLeft + numberWidth <= right) {
        out.number = QRect(numberLeft, 32, numberWidth, 18);
    } else if (hasNumber) {
        // The third line lies 24 px under the second, and the extra height doubles with it.
        out.number = QRect(12, 56, std::max(std::min(numberWidth, W - 25 - 12), 0), 18);
        out.extraHeight = 48;
    }
    return out;
}

// Builds a new widget without a parent, so it belongs to whoever asked for it. The click handlers
// hold the row index, not the voicemail, and are right only while the visible list keeps its
// order; after a change in that order the table must be rebuilt. A row outside the list gives
// null.
QWidget *VoicemailViewController::viewForRow(int row, int width)
{
    const VoicemailPtr vm = visibleAt(row);
    if (!vm)
        return nullptr;
    const int W = width;
    // Notes and player are placed from the bottom edge, so this must be the height the table
    // reserved for the row.
    const int H = heightForRow(row, width);
    auto *w = new QWidget;
    w->resize(W, H);
    const QColor action = actionColor();
    const QColor text = vmTextColor(this);
    const QColor secondary = withAlpha(text, 0.6);
    const QColor faint = withAlpha(text, 0.4);
    const QString number = vm->callerId.isEmpty() ? QString() : vmDisplayNumber(vm->callerId);
    const QString name = vm->callerName.isEmpty() ? QStringLiteral("Unknown") : vm->callerName;
    // Used in tooltips: the name if known, otherwise the number.
    const QString subject = vm->callerName.isEmpty() ? number : vm->callerName;
    const bool archived = vm->isArchived;
    QPointer<VoicemailViewController> self(this);

    // All header buttons share this size and top edge and differ by their x. They stand 22 px
    // apart, from W - 46 leftwards to W - 156.
    auto button = [&](int x, const QString &symbol, const QString &tip, std::function<void(QToolButton *)> click) {
        QToolButton *b = vmMakeIconButton(w, QRect(x, 8, 22, 18), symbol, action, 13, tip);
        connect(b, &QToolButton::clicked, this, [b, click] { click(b); });
        return b;
    };
    // One button serves both directions. The direction is fixed when the row is built, so a change
    // of the archived state has to rebuild the row.
    button(W - 46, archived ? QStringLiteral("arrow.up.square") : QStringLiteral("xmark.square"),
           archived ? QStringLiteral("Unarchive") : QStringLiteral("Archive"), [this, row, archived](QToolButton *) {
        if (archived)
            unarchivePressed(row);
        else
            archivePressed(row);
    })->setObjectName(QStringLiteral("archiveButton"));
    button(W - 68, QStringLiteral("arrowshape.turn.up.right"), QStringLiteral("Forward voicemail"),
           [this, row](QToolButton *b) { forwardPressed(row, b); })->setObjectName(QStringLiteral("forwardButton"));
    button(W - 90, QStringLiteral("note.text.badge.plus"), QStringLiteral("Add note for %1").arg(subject),
           [this, row](QToolButton *) { addNotePressed(row); })->setObjectName(QStringLiteral("addNoteButton"));
    button(W - 112, QStringLiteral("person.crop.circle"), QStringLiteral("Open contact for %1").arg(subject),
           [this, row](QToolButton *) { contactPressed(row); })->setObjectName(QStringLiteral("contactButton"));
    // Without a number there is nobody to call or message. The two buttons are left out, which is
    // why headerLayout then lets the name run up to W - 112 instead of W - 156.
    if (!number.isEmpty()) {
        button(W - 134, QStringLiteral("message.fill"), QStringLiteral("Message %1").arg(number),
               [this, row](QToolButton *) { messagePressed(row); })->setObjectName(QStringLiteral("messageButton"));
        button(W - 156, QStringLiteral("phone.fill"), QStringLiteral("Call %1").arg(number),
               [this, row](QToolButton *) { callBackPressed(row); })->setObjectName(QStringLiteral("callButton"));
    }

    const HeaderLayout header = headerLayout(*vm, W);
    if (!number.isEmpty()) {
        auto *seeAll = new QPushButton(QStringLiteral("See All Calls"), w);
        seeAll->setObjectName(QStringLiteral("seeAllButton"));
        seeAll->setFont(vmFont(font(), 11, 500));
        seeAll->setFocusPolicy(Qt::NoFocus);
        seeAll->setCursor(Qt::PointingHandCursor);
        // The number is service data and tooltips can interpret markup, so the text goes through
        // the plain-text helper.
        seeAll->setToolTip(KTPlainText::toolTip(QStringLiteral("See all calls from %1").arg(number)));
        seeAll->setStyleSheet(QStringLiteral("QPushButton{border:1px solid %1;border-radius:10px;background:transparent;color:%1;padding:0}")
                                  .arg(action.name()));
        seeAll->setGeometry(header.seeAll);
        connect(seeAll, &QPushButton::clicked, this, [this, row] { seeAllCallsPressed(row); });
    }

    if (!vm->isRead) {
        auto *bar = new QWidget(w);
        bar->setObjectName(QStringLiteral("unreadBar"));
        bar->setGeometry(0, 0, 3, H);
        QPalette p = bar->palette();
        // Set for all palette groups, so the unread bar keeps its colour when the window is
        // inactive or the row disabled.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            p.setBrush(group, QPalette::Window, action);
        bar->setPalette(p);
        // Without this a plain child widget does not paint its palette background and the bar
        // would be invisible.
        bar->setAutoFillBackground(true);
    }

    if (!header.number.isEmpty()) {
        // Right-aligned beside the date on the first line, from the left under the name.
        const Qt::Alignment side = header.number.top() > header.name.top() ? Qt::AlignLeft : Qt::AlignRight;
        vmMakeLabel(w, header.number, number, vmFont(font(), 12, 400), secondary, side | Qt::AlignVCenter)
            ->setObjectName(QStringLiteral("numberLabel"));
    }
    // The rectangle is empty when a header of several lines has no date to show.
    if (!header.date.isEmpty()) {
        vmMakeLabel(w, header.date, vmRowDateText(vm->date), vmFont(font(), 11, 400), faint, header.dateAlignment)
            ->setObjectName(QStringLiteral("dateLabel"));
    }
    vmMakeLabel(w, header.name, name, vmFont(font(), 13, vm->isRead ? 400 : 600), text, Qt::AlignLeft | Qt::AlignVCenter)
        ->setObjectName(QStringLiteral("nameLabel"));
    if (!header.badge.isEmpty()) {
        auto *b = new QLabel(w);
        b->setObjectName(QStringLiteral("mailboxBadge"));
        b->setTextFormat(Qt::PlainText);
        b->setText(QStringLiteral("Ext %1").arg(vm->extension));
        b->setFont(vmFont(font(), 10, 600));
        b->setAlignment(Qt::AlignCenter);
        b->setGeometry(header.badge);
        b->setStyleSheet(QStringLiteral("QLabel{background:rgb(232,242,250);color:rgb(23,120,186);border-radius:4px}"));
    }
    const int nw = header.name.width();
    // The body, the notes and the player follow the header, one line lower under a header of two.
    const int bodyTop = 40 + header.extraHeight;

    const QString toggleTip = vm->isRead ? QStringLiteral("Mark as unread") : QStringLiteral("Mark as read");
    // Collected while the row is built and raised at the end, above the labels created after them.
    QList<QWidget *> overlays;
    auto overlay = [&](const QRect &r) {
        auto *o = new VMClickOverlay(w);
        o->setObjectName(QStringLiteral("readToggle"));
        o->setGeometry(r);
        o->setToolTip(toggleTip);
        // This is a plain function and not a Qt connection, so nothing cuts it when the screen
        // goes away; hence the guarded pointer.
        o->onClick = [self, row] {
            if (self)
                self->readTogglePressed(row);
        };
        overlays << o;
    };
    // Covers the left margin and the name, so a click there toggles read and unread just as on the
    // body.
    overlay(QRect(0, 8, nw + 12, 18));

    // Body
    const QFont bodyFont = vmFont(font(), 13, 400);
    int noteSum = 0;
    for (const auto &note : vm->notes)
        noteSum += noteHeight(*note, vmFont(font(), 12, 400), W);
    // The space below the body: 68 for the player line, and with notes their heights plus 4 px of
    // distance.
    const int nb = vm->notes.isEmpty() ? 68 : 72 + noteSum;
    // Last pixel row of the body, at least one 18 px line below its top. For H = 208 without notes
    // it is 208 - 68 - 1 = 139.
    const int y2 = std::max(H - nb - 1, bodyTop + 17);
    int bodyEnd = bodyTop + 17;
    const bool hasSummary = !vm->summary.isEmpty();
    const bool hasMessage = !vm->message.isEmpty();
    QColor accent = dark() ? QColor(10, 132, 255) : QColor(0, 122, 255);
    if (hasSummary && hasMessage) {
        // The same three measurements as in heightForRow. If one is changed here alone, the
        // message runs into the notes or leaves a hole.
        const int d = summaryDocumentHeight(vm->summary, W);
        const int ls = QFontMetrics(bodyFont).lineSpacing();
        const int th = vmTextHeight(vm->message, bodyFont, W - 36);
        // Rich text is used for the summary because vmSummaryHtml prepares it; the message below
        // is shown as plain text.
        vmMakeWrappedLabel(w, QRect(12, bodyTop, W - 36, d + ls), vmSummaryHtml(vm->summary), vmFont(font(), 13, 500), accent,
                           Qt::RichText)->setObjectName(QStringLiteral("summaryLabel"));
        vmMakeWrappedLabel(w, QRect(12, bodyTop + 4 + d + ls, W - 36, th), vm->message, bodyFont, secondary, Qt::PlainText)
            ->setObjectName(QStringLiteral("transcriptLabel"));
        // Inclusive last pixel of the message: its top is bodyTop + 4 + d + ls and its height th,
        // so the end is one less than their sum.
        bodyEnd = bodyTop + 3 + d + ls + th;
    } else if (hasSummary) {
        vmMakeWrappedLabel(w, QRect(QPoint(12, bodyTop), QPoint(W - 25, y2)), vmSummaryHtml(vm->summary),
                           vmFont(font(), 13, 500), accent, Qt::RichText)->setObjectName(QStringLiteral("summaryLabel"));
        bodyEnd = y2;
    } else if (hasMessage) {
        vmMakeWrappedLabel(w, QRect(QPoint(12, bodyTop), QPoint(W - 25, y2)), vm->message, bodyFont, secondary, Qt::PlainText)
            ->setObjectName(QStringLiteral("transcriptLabel"));
        bodyEnd = y2;
    } else {
        vmMakeLabel(w, QRect(12, bodyTop, W - 36, 18), QStringLiteral("No transcription available"), bodyFont, faint,
                    Qt::AlignLeft | Qt::AlignVCenter)->setObjectName(QStringLiteral("transcriptLabel"));
    }
    // QRect from two points counts both ends, so 12 to W - 25 is the same width of W - 36 that the
    // labels use.
    const QRect bodyRect(QPoint(12, bodyTop), QPoint(W - 25, bodyEnd));
    if (!bodyRect.isEmpty())
        overlay(bodyRect);

    // Notes
    if (!vm->notes.isEmpty()) {
        // Works back from the bottom: 68 px below the notes for the player, then the notes
        // themselves. This leaves the 4 px gap under the body that nb counts.
        int top = H - (noteSum + 4) - 64;
        const QFont small = vmFont(font(), 10, 400);
        const QFont noteFont = vmFont(font(), 12, 400);
        for (const auto &note : vm->notes) {
            auto *icon = new QLabel(w);
            icon->setPixmap(KTImages::symbolPixmap(QStringLiteral("note.text"), 14, noteColor()));
            icon->setGeometry(24, top + 4, 14, 14);
            // An edited note shows the time of its last change in place of its creation date.
            const QString when = note->updatedAt.isEmpty()
                ? vmNoteDateText(noteDate(note->date))
                : QStringLiteral("Updated ") + vmNoteDateText(noteDate(note->updatedAt));
            int R = W - 24;
            // Edit and delete appear on the user's own notes. The test for an id above 0 keeps
            // notes without an author id from matching a userId that is still 0.
            if (note->authorId > 0 && note->authorId == userId) {
                // The buttons carry the id and not the record, and the click handlers look the
                // note up or address it on the service by that id.
                const qint64 rid = note->rid;
                QToolButton *del = vmMakeIconButton(w, QRect(W - 24, top + 4, 20, 16), QStringLiteral("trash"), deleteColor(), 13,
                                                    QStringLiteral("Delete"));
                del->setObjectName(QStringLiteral("deleteNote_%1").arg(rid));
                connect(del, &QToolButton::clicked, this, [this, rid] { deleteNoteClicked(rid); });
                QToolButton *edit = vmMakeIconButton(w, QRect(W - 48, top + 4, 20, 16), QStringLiteral("pencil"), text, 13,
                                                     QStringLiteral("Edit"));
                edit->setObjectName(QStringLiteral("editNote_%1").arg(rid));
                connect(edit, &QToolButton::clicked, this, [this, rid] { editNoteClicked(rid); });
                // The author's text must now end before the two buttons.
                R = W - 54;
            }
            // The date line and the author share the line: the author gives way, then the date.
            const int dateWidth =
                std::clamp(QFontMetrics(small).horizontalAdvance(when) + 4, 0, std::min(180, std::max(R - 42, 0)));
            vmMakeLabel(w, QRect(42, top + 4, dateWidth, 16), when, small, secondary, Qt::AlignLeft | Qt::AlignVCenter)
                ->setObjectName(QStringLiteral("noteDate"));
            // The author gets up to 150 px but starts at least 8 px after the date. With W = 260
            // on an own note R is 206, and a date of 120 puts the author at 170, with 36 px left;
            // when nothing is left, the label is omitted.
            const int authorLeft = std::max(R - 150, 42 + dateWidth + 8);
            if (!note->authorName.isEmpty() && R > authorLeft)
                vmMakeLabel(w, QRect(authorLeft, top + 6, R - authorLeft, 14), QStringLiteral("— %1").arg(note->authorName),
                            small, faint, Qt::AlignRight | Qt::AlignVCenter)->setObjectName(QStringLiteral("noteAuthor"));
            const int h = note->noteText.isEmpty() ? 16 : vmTextHeight(note->noteText, noteFont, W - 48);
            QLabel *body = vmMakeWrappedLabel(w, QRect(24, top + 20, W - 48, h), note->noteText, noteFont, text, Qt::PlainText);
            body->setObjectName(QStringLiteral("noteText"));
            // Note text can be selected and copied; the read toggles do not cover the notes.
            body->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // The same step as noteHeight, so the last note ends where the player area begins.
            top += h + 26;
        }
    }

    // Player line
    const bool playingThis = row == playingRow;
    // The icon follows isPlaying and not just the row, so a paused recording shows the play symbol
    // on its own row.
    QToolButton *play = vmMakeIconButton(w, QRect(71, H - 54, 28, 28),
                                         playingThis && isPlaying ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
                                         text, 16, playingThis && isPlaying ? QStringLiteral("Pause") : QStringLiteral("Play"));
    play->setObjectName(QStringLiteral("play_%1").arg(row));
    connect(play, &QToolButton::clicked, this, [this, row] { playPausePressed(row); });
    QFont mono = vmFont(font(), 11, 400);
    mono.setStyleHint(QFont::Monospace);
    // A row that was started but has no player yet, because the recording is still on its way,
    // shows 0:00.
    vmMakeLabel(w, QRect(101, H - 49, 38, 18), playingThis && player ? vmClockText(shownPlaybackPosition()) : QStringLiteral("0:00"),
                mono, secondary, Qt::AlignRight | Qt::AlignVCenter)->setObjectName(QStringLiteral("elapsedLabel"));
    // The slider takes what the fixed items on the line leave over, but at least 20 px.
    const int sw = std::max(W - 286, 20);
    auto *slider = new QSlider(Qt::Horizontal, w);
    slider->setObjectName(QStringLiteral("playbackSlider"));
    // Positions are in thousandths of the recording, so the slider needs no change when the length
    // becomes known.
    slider->setRange(0, 1000);
    slider->setFocusPolicy(Qt::NoFocus);
    slider->setGeometry(143, H - 50, sw, 20);
    // 15 s of 60 s gives 250. The test for a length above 0 prevents a division by zero before the
    // length is known.
    if (playingThis && player && player->duration() > 0)
        slider->setValue(int(shownPlaybackPosition() * 1000 / player->duration()));
    // Connected to sliderMoved, which setValue does not emit, so progress updates do not turn into
    // seeks.
    connect(slider, &QSlider::sliderMoved, this, [this, row](int value) { seekFromSlider(row, value); });
    connect(slider, &QSlider::actionTriggered, this, [this, row, slider](int action) {
        // Dragging already arrives through sliderMoved; what remains here are steps by wheel or by
        // a click beside the handle.
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction)
            return;
        QPointer<VoicemailViewController> screen(this);
        // When actionTriggered is emitted, Qt has not yet carried the new position over to
        // value(), so the value is read in a callback and not here.
        performOnMainThreadGuarded(slider, [screen, row, slider] {
            if (screen)
                screen->seekFromSlider(row, slider->value());
        });
    });
    vmMakeLabel(w, QRect(sw + 147, H - 49, 38, 18), vmDurationText(vm->vmDuration), mono, secondary,
                Qt::AlignLeft | Qt::AlignVCenter)->setObjectName(QStringLiteral("durationLabel"));

    // Later children lie above earlier ones. Without this the name and body labels would be over
    // their overlays.
    for (QWidget *o : std::as_const(overlays))
        o->raise();
    // Fades the whole row including its children. The widget takes ownership of the effect.
    if (archived) {
        auto *effect = new QGraphicsOpacityEffect(w);
        effect->setOpacity(0.5);
        w->setGraphicsEffect(effect);
    }
    return w;
}

// Sliders on rows that are not playing do nothing, and neither does a drag before the length is
// known. Dividing by 1000.0 keeps the fraction: 250 of 60000 gives 15000.
void VoicemailViewController::seekFromSlider(int row, int value)
{
    if (row != playingRow || !player || player->duration() < 1)
        return;
    player->setPosition(qint64(value / 1000.0 * double(player->duration())));
}

// A press on the current row with a player pauses or resumes it. Any other press stops what is
// running, checks the address and the output, and downloads the recording; startPlayer takes over
// when the data is there.
void VoicemailViewController::playPausePressed(int row)
{
    const VoicemailPtr vm = visibleAt(row);
    if (!vm)
        return;
    if (row == playingRow && player) {
        if (isPlaying) {
            player->pause();
            // Set before the row is reloaded, because the reload picks the icon from it.
            isPlaying = false;
        } else if (player->play()) {
            isPlaying = true;
        } else {
            showPlaybackProblem(cannotPlayText());
        }
        tableView->reloadRow(row);
        return;
    }
    // Done before the checks below, so even a voicemail without a recording ends the playback of
    // another.
    stopPlayback();
    if (vm->voiceFile.isEmpty()) {
        qInfo().noquote() << "[VoicemailViewController] No audio file for voicemail " + vm->uuid;
        return;
    }
    const QUrl url(vm->voiceFile, QUrl::TolerantMode);
    if (!url.isValid())
        return;
    // The audio comes over verified TLS into memory; other schemes are never opened.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        qInfo().noquote() << "[VoicemailViewController] Audio address not playable for voicemail " + vm->uuid;
        return;
    }
    // Tested before the download and before the voicemail is marked read, so one that cannot be
    // heard stays unread.
    if (!KTSoundServer::hasOutput()) {
        qInfo().noquote() << "[VoicemailViewController] No audio output, not playing voicemail " + vm->uuid;
        showPlaybackProblem(cannotPlayText());
        return;
    }
    qInfo().noquote() << "[VoicemailViewController] Playing voicemail: " + vm->uuid;
    // State and row change before the request is sent, so the press shows at once and not only
    // after the download.
    playingRow = row;
    isPlaying = true;
    tableView->reloadRow(row);
    if (!vm->isRead)
        markVoicemailRead(vm);
    // A later press takes a higher number, and the reply to an earlier download then no longer
    // matches and is ignored.
    const quint64 request = ++m_playRequest;
    KTHttpRequest get;
    get.url = url;
    QPointer<VoicemailViewController> self(this);
    KTHttp::send(get, this, [self, request, vm, url](const KTHttpResponse &response) {
        if (!self || self->m_playRequest != request)
            return;
        // The list may have been filtered or reloaded during the download, so the row is found
        // again from the record; -1 means it is no longer shown.
        const int row = int(self->visibleVoicemails.indexOf(vm));
        // A success status with an empty body is handled like a failed download, since there is
        // nothing to play.
        if (response.statusCode < 200 || response.statusCode > 299 || response.body.isEmpty()) {
            // Logs the host alone and leaves out the rest of the recording's address.
            qInfo().noquote() << "[VoicemailViewController] Playback error: " + response.errorMessage() + " ("
                                     + url.host(QUrl::FullyDecoded) + ")";
            // Reset before the reload, so the row is drawn with the play symbol again.
            self->playingRow = -1;
            self->isPlaying = false;
            if (row >= 0)
                self->tableView->reloadRow(row);
            self->showPlaybackProblem(QStringLiteral("The recording could not be downloaded. Try again in a moment."));
            return;
        }
        self->startPlayer(row, vm, response.body, url);
    });
}

// Opens without blocking and deletes itself when closed, so callers go on with their cleanup at
// once.
void VoicemailViewController::showPlaybackProblem(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Can't Play Voicemail"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("playbackProblem"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// Looks at the output again at the moment of failure, to tell a missing device from a sound system
// that does not respond.
QString VoicemailViewController::cannotPlayText()
{
    if (!KTSoundServer::hasOutput())
        return QStringLiteral("No audio output is available. Connect speakers or headphones (or start the sound "
                              "system), then try again.");
    return QStringLiteral("The sound system does not answer. Try again in a moment.");
}

void VoicemailViewController::startPlayer(int row, const VoicemailPtr &vm, const QByteArray &audio, const QUrl &url)
{
    Q_UNUSED(vm)
    if (row < 0 || row != playingRow)
        return;
    // The audio stays in memory only. A recording waits for a sound server that takes it late,
    // and goes on where it was when its server comes back.
    player = new KTSoundPlayer(this);
    player->setWaitsForServer(true);
    // The downloaded bytes are the source; the address goes along with them.
    player->setSourceData(audio, url);
    // Names the player these handlers belong to. Reports that come from a replaced player fail the
    // comparison with player and are ignored.
    KTSoundPlayer *mine = player;
    connect(mine, &KTSoundPlayer::mediaStatusChanged, this, [this, mine](QMediaPlayer::MediaStatus status) {
        if (player != mine || status != QMediaPlayer::EndOfMedia)
            return;
        // At the end playingRow and the player stay set, so the next press on this row goes
        // through play() again without a new download. Only the icon returns to play.
        performOnMainThreadGuarded(this, [this] {
            isPlaying = false;
            if (playingRow >= 0 && playingRow < visibleVoicemails.size())
                tableView->reloadRow(playingRow);
        });
    });
    connect(mine, &KTSoundPlayer::errorOccurred, this, [mine, url](QMediaPlayer::Error, const QString &error) {
        Q_UNUSED(mine)
        qInfo().noquote() << "[VoicemailViewController] Playback error: " + error + " (" + url.host(QUrl::FullyDecoded) + ")";
    });
    // Runs for position and for length, because a slider value can be computed only once the
    // length is known, whichever report comes first.
    auto progress = [this, mine] {
        if (player == mine && playingRow >= 0)
            updatePlaybackProgress(playingRow);
    };
    connect(mine, &KTSoundPlayer::positionChanged, this, progress);
    connect(mine, &KTSoundPlayer::durationChanged, this, progress);
    // If the start fails, isPlaying is cleared before the reload below, so the row offers play
    // instead of pause.
    if (isPlaying && !player->play()) {
        isPlaying = false;
        showPlaybackProblem(cannotPlayText());
    }
    tableView->reloadRow(row);
}

// Changes the label and slider of the existing row instead of rebuilding it on each report. They
// are found by the object names set in viewForRow; a name changed there alone would stop the
// updates without an error.
void VoicemailViewController::updatePlaybackProgress(int row)
{
    if (!visibleAt(row) || !player || !tableView->rowWidgets)
        return;
    QWidget *w = tableView->rowWidgets->value(row);
    // The table may have no widget for this row at the moment. The next one built reads the
    // position itself.
    if (!w)
        return;
    if (auto *label = w->findChild<QLabel *>(QStringLiteral("elapsedLabel")))
        label->setText(vmClockText(shownPlaybackPosition()));
    auto *slider = w->findChild<QSlider *>(QStringLiteral("playbackSlider"));
    // While the user holds the handle it is left alone; otherwise progress would pull it away
    // during the drag.
    if (slider && player->duration() > 0 && !slider->isSliderDown())
        slider->setValue(int(shownPlaybackPosition() * 1000 / player->duration()));
}

// The one source for the time text and the slider, so both agree. Without a player it is 0.
qint64 VoicemailViewController::shownPlaybackPosition() const
{
    if (!player)
        return 0;
    // The player's last position report comes a little before the end of some recordings: once
    // it has ended, its end is where it is, so the bar is full and the time the whole recording's.
    if (player->mediaStatus() == QMediaPlayer::EndOfMedia && player->duration() > 0)
        return player->duration();
    return player->position();
}

// Asks the service for the possible targets on each press and opens the menu when the answer
// comes.
void VoicemailViewController::forwardPressed(int row, QWidget *anchor)
{
    const VoicemailPtr vm = visibleAt(row);
    const QString key = KTLoginManager::instance()->apiKey();
    if (!vm || key.isEmpty())
        return;
    qInfo().noquote() << "[VoicemailViewController] Fetching forward extensions";
    QPointer<VoicemailViewController> self(this);
    // The button belongs to a row widget, and a reload can destroy that before the answer arrives;
    // the guarded pointer then reads null.
    QPointer<QWidget> at(anchor);
    voicemailSocketClient()->emitEvent(QStringLiteral("forward_extensions"), key, [self, at, vm](const QVariantList &args) {
        if (!self)
            return;
        // An empty argument list means there is no answer to read; it is logged and no menu opens.
        if (args.isEmpty()) {
            qInfo().noquote() << "[VoicemailViewController] No forward extensions response";
            return;
        }
        if (!KTJson::isMap(args.first()))
            return;
        const QVariantMap reply = args.first().toMap();
        if (!KTJson::boolValue(reply, QStringLiteral("success"), false)) {
            qInfo().noquote() << "[VoicemailViewController] Forward extensions failed: "
                                     + KTJson::stringValue(reply, QStringLiteral("error"), {});
            return;
        }
        const QVariant list = reply.value(QStringLiteral("extensions"));
        if (!KTJson::isList(list) || list.toList().isEmpty()) {
            qInfo().noquote() << "[VoicemailViewController] No extensions available for forwarding";
            return;
        }
        auto *menu = new QMenu(QStringLiteral("Forward to..."), self);
        menu->setObjectName(QStringLiteral("forwardMenu"));
        // The menu is opened with popup(), which returns at once, so it lives on the heap and
        // removes itself when closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const QVariant &element : list.toList()) {
            // One malformed entry is skipped without losing the others.
            if (!KTJson::isMap(element))
                continue;
            const QVariantMap m = element.toMap();
            const QString ext = KTJson::stringValue(m, QStringLiteral("extension"), {});
            QAction *a = menu->addAction(KTPlainText::menuText(
                QStringLiteral("%1 (%2)").arg(KTJson::stringValue(m, QStringLiteral("name"), {}), ext)));
            VoicemailViewController *screen = self;
            // The screen is the context object of the connection, so the raw pointer is not used
            // after the screen is destroyed.
            connect(a, &QAction::triggered, screen, [screen, vm, ext] { screen->forwardToExtension(vm, ext); });
        }
        // Opens under the button, or at a fixed point of the screen's window area when the button
        // is gone.
        const QPoint pos = at ? at->mapToGlobal(QPoint(0, at->height())) : self->mapToGlobal(QPoint(100, 100));
        menu->popup(pos);
    }, 10);
}

// An entry that came without an extension is still listed in the menu; choosing it ends here.
void VoicemailViewController::forwardToExtension(const VoicemailPtr &vm, const QString &extension)
{
    if (!vm || extension.isEmpty())
        return;
    KTSocketIOClient *client = voicemailSocketClient();
    if (!client->isConnected()) {
        // The channel would drop the event; saying it was forwarded would be wrong.
        qInfo().noquote() << "[VoicemailViewController] Not forwarding voicemail " + vm->uuid + ": not connected";
        showChoiceDialog(this, QStringLiteral("Message Not Forwarded"),
                         QStringLiteral("The voicemail service is not connected. Please try again later."),
                         {QStringLiteral("OK")}, false, {});
        return;
    }
    qInfo().noquote() << "[VoicemailViewController] Forwarding voicemail " + vm->uuid + " to extension " + extension;
    client->emitEventWithoutAck(QStringLiteral("forward_voicemail"),
                                QVariantMap{{QStringLiteral("uuid"), vm->uuid}, {QStringLiteral("extension"), extension}});
    QPointer<VoicemailViewController> self(this);
    // Choice 0 archives the local copy. "Keep" or a closed box leaves the voicemail where it is,
    // and vm keeps the record alive until the answer.
    showChoiceDialog(this, QStringLiteral("Message Forwarded"), QStringLiteral("Would you like to archive your copy?"),
                     {QStringLiteral("Archive"), QStringLiteral("Keep")}, false, [self, vm](int choice) {
        if (choice == 0 && self)
            self->archiveAfterForward(vm);
    });
}
