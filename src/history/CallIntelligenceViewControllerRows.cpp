// The rows of the call-intelligence list as painted layouts: calls, their opened analysis,
// voicemails, notes, day headings, numbers and the number summary. Each row is laid out from the
// same pieces, margins and spacings as a row widget would be (CIRowStamps), and painted by the
// list's delegate; a button names an action that the screen carries out for the row's index, and
// the handler looks the row up again, so a stale index does nothing.

#include "CallIntelligenceViewController.h"

#include "CIKit.h"
#include "CIRowStamps.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include "KTSoundPlayer.h"

namespace {

QString htmlLines(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

void add(QBoxLayout *box, QLayoutItem *item, int stretch = 0, Qt::Alignment alignment = {})
{
    item->setAlignment(alignment);
    box->addItem(item);
    if (stretch)
        box->setStretch(box->count() - 1, stretch);
}

void addLayout(QBoxLayout *box, QLayout *inner, int stretch = 0)
{
    box->addLayout(inner, stretch);
}

// A fixed-width column at the left of a row body, holding an optional circle above a stretch.
QLayoutItem *circleColumn(CIRowStamps &stamps, CIRowLayout &out, const std::function<CIStampItem *()> &circle,
                          int topSpacing)
{
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (topSpacing > 0)
        layout->addSpacing(topSpacing);
    if (circle)
        add(layout, circle());
    layout->addStretch(1);
    CIStampItem *column = stamps.container(out, layout);
    column->setFixedWidth(36);
    return column;
}

CIStampItem *scoreCircle(CIRowStamps &stamps, CIRowLayout &out, qint64 score, int diameter)
{
    return stamps.circle(out, ciScoreColor(score), QString::number(score), QString(), diameter);
}

CIStampItem *symbolCircle(CIRowStamps &stamps, CIRowLayout &out, const QString &symbol, int diameter)
{
    return stamps.circle(out, ciGray(), QString(), symbol, diameter);
}

} // namespace

QString ciAnalysisTableHtml(const CICallAnalysis &analysis)
{
    const QString primary = ciColorName(ciPrimaryText());
    const QString secondary = ciColorName(ciSecondaryText());
    const QString size = QString::number(qRound(ciBodyFontSize()));
    QString rowsHtml;
    const auto addLine = [&](const QString &label, const QString &value) {
        rowsHtml += QStringLiteral("<tr><td width=\"76\" style=\"%1 font-weight:600; color:%2; font-size:%3px;\">%4</td>"
                                   "<td style=\"%1 color:%5; font-size:%3px;\">%6</td></tr>")
                        .arg(rowsHtml.isEmpty() ? QString() : QStringLiteral("padding-top:8px;"), primary, size, label,
                             secondary, htmlLines(value));
    };
    if (!analysis.callPurpose.isEmpty())
        addLine(QStringLiteral("Purpose"), analysis.callPurpose);
    if (!analysis.serviceRepResponse.isEmpty())
        addLine(QStringLiteral("Response"), analysis.serviceRepResponse);
    return QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">%1</table>").arg(rowsHtml);
}

QString ciAiSummaryHtml(const QString &text)
{
    return QStringLiteral("<div style=\"line-height:130%;\"><span style=\"background-color:%1; color:#ffffff; "
                          "font-size:10px; font-weight:bold;\">&nbsp;AI&nbsp;</span>&nbsp;&nbsp;<span style=\"color:%1; "
                          "font-size:%2px;\">%3</span></div>")
        .arg(ciColorName(ciBlue()), QString::number(qRound(ciBodyFontSize())), htmlLines(text));
}

CIRowLayout CallIntelligenceViewController::layoutRow(int index, int width)
{
    CIRowLayout out;
    if (index < 0 || index >= rows.size())
        return out;
    const CIListRow &row = rows.at(index);
    out.row = index;
    out.kind = row.kind;
    int minimumHeight = 0;
    int maximumHeight = QWIDGETSIZE_MAX;
    QLayout *layout = nullptr;
    switch (row.kind) {
    case CIListRowKind::Group:
        layout = layoutGroupRow(out, row.group, width, &minimumHeight);
        break;
    case CIListRowKind::Call:
        layout = layoutCallRow(out, row.call, index, &minimumHeight);
        break;
    case CIListRowKind::Voicemail:
        layout = layoutVoicemailRow(out, row.voicemail, index, &minimumHeight);
        break;
    case CIListRowKind::Note:
        layout = layoutNoteCard(out, row.note, index, &minimumHeight);
        break;
    case CIListRowKind::CallDetail:
        layout = layoutCallDetailRow(out, row.call, &minimumHeight);
        break;
    case CIListRowKind::DayHeader:
        layout = layoutDayHeaderRow(out, row.day, index, &minimumHeight);
        maximumHeight = minimumHeight;
        break;
    case CIListRowKind::NumberSummary:
        layout = layoutNumberSummaryRow(out, row.group, index, &minimumHeight);
        break;
    }
    if (!layout)
        layout = new QVBoxLayout;
    rowStamps->place(out, layout, width, minimumHeight, maximumHeight);
    return out;
}

QLayout *CallIntelligenceViewController::layoutCallRow(CIRowLayout &out, const QSharedPointer<CICallRecord> &call,
                                                       int index, int *minimumHeight)
{
    CIRowStamps &s = *rowStamps;
    out.separatorInset = 26;
    *minimumHeight = 48;
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 6, 0, 10);
    layout->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->setContentsMargins(9, 0, 16, 0);
    head->setSpacing(0);
    CIStampItem *date = s.label(out, call->calldate, 400, ciSecondaryText(), 12);
    date->setTextAlignment(Qt::AlignCenter);
    date->setFixedWidth(70);
    add(head, date);
    head->addSpacing(2);
    const bool answered = call->disposition == QLatin1String("ANSWERED");
    add(head, s.symbolLabel(out, call->outgoing ? QStringLiteral("arrow.up.right") : QStringLiteral("arrow.down.left"),
                            answered ? ciGreen() : ciRed(), 14, call->disposition));
    head->addSpacing(4);
    QString extension;
    if (!call->lastExt.isEmpty())
        extension = call->lastExtName.isEmpty() ? QStringLiteral("x%1").arg(call->lastExt)
                                                : QStringLiteral("%1 x%2").arg(call->lastExtName, call->lastExt);
    add(head, s.shrinkingLabel(out, extension, 400, ciPrimaryText(), 12), 1);

    QString briefText = QStringLiteral("+Call Brief");
    QString briefSymbol = QStringLiteral("doc.text");
    QColor briefColor = ciSecondaryText();
    QString briefTip = QStringLiteral("Order Call Brief");
    if (call->callBrief == QLatin1String("AVAILABLE")) {
        briefText = QStringLiteral("Call Brief");
        briefSymbol = QStringLiteral("doc.text.fill");
        briefColor = ciGreen();
        briefTip = QStringLiteral("View Call Brief");
    } else if (call->callBrief == QLatin1String("PENDING")) {
        briefText = QStringLiteral("Pending...");
        briefSymbol = QStringLiteral("doc.text.fill");
        briefColor = ciBlue();
        briefTip = QStringLiteral("Call Brief Pending");
    }
    CIStampItem *brief =
        s.textButton(out, briefSymbol, briefColor, 12, briefTip, briefText, ciFont(400, 11), QStringLiteral("brief"));
    brief->setFixedHeight(18);
    brief->setMinimumWidth(95);
    add(head, brief);
    CIStampItem *duration = s.label(out, call->durationText(), 400, ciSecondaryText(), 12);
    duration->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    duration->setFixedWidth(60);
    add(head, duration);
    addLayout(layout, head);

    const CICallAnalysis *analysis = call->summary.data();
    const bool hasSummary = analysis && !analysis->summary.isEmpty();
    const bool rated = analysis && analysis->overallRating > 0;
    const bool hasRecording = !call->recordingUrl.isEmpty();
    if (!hasSummary && !rated && !hasRecording)
        return layout;

    auto *body = new QHBoxLayout;
    body->setContentsMargins(26, 0, 0, 0);
    body->setSpacing(19);
    auto *content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 30, 0);
    content->setSpacing(0);
    QLayoutItem *left = nullptr;
    bool footer = true;
    if (hasSummary) {
        content->addSpacing(8);
        if (rated && (!analysis->callPurpose.isEmpty() || !analysis->serviceRepResponse.isEmpty())) {
            add(content, s.bodyLabel(out, ciAnalysisTableHtml(*analysis)));
            content->addSpacing(18);
        }
        add(content, s.bodyLabel(out, ciAiSummaryHtml(analysis->summary)));
        content->addSpacing(QFontMetrics(ciFont(400, ciBodyFontSize())).lineSpacing());
        const qint64 rating = analysis->overallRating;
        left = circleColumn(
            s, out,
            [&]() -> CIStampItem * {
                return rated ? scoreCircle(s, out, rating, 36) : symbolCircle(s, out, QStringLiteral("phone.fill"), 36);
            },
            8);
        footer = rated || hasRecording;
    } else {
        std::function<CIStampItem *()> circle;
        if (hasRecording)
            circle = [&]() { return symbolCircle(s, out, QStringLiteral("phone.fill"), 36); };
        left = circleColumn(s, out, circle, hasRecording ? 6 : 0);
        content->addSpacing(14);
    }
    if (footer) {
        auto *foot = new QHBoxLayout;
        foot->setSpacing(4);
        if (hasRecording)
            add(foot, layoutPlayerStrip(out, index, QStringLiteral("Full Recording"), false, 0), 1);
        else
            foot->addStretch(1);
        if (rated) {
            const bool open = expandedCallIds.contains(call->rid);
            if (hasRecording)
                foot->addSpacing(24);
            CIStampItem *hint = s.label(out, open ? QStringLiteral("Hide analysis") : QStringLiteral("Open analysis"), 400,
                                        ciSecondaryText(), 10);
            hint->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            add(foot, hint);
            CIStampItem *expand = s.iconButton(out, open ? QStringLiteral("minus.circle") : QStringLiteral("plus.circle"),
                                               ciPrimaryText(), 14, QStringLiteral("Expand"), QStringLiteral("expand"));
            expand->setFixedSize(22, 18);
            add(foot, expand);
        }
        addLayout(content, foot);
    }
    add(body, left);
    addLayout(body, content, 1);
    addLayout(layout, body);
    return layout;
}

QLayout *CallIntelligenceViewController::layoutCallDetailRow(CIRowLayout &out, const QSharedPointer<CICallRecord> &call,
                                                             int *minimumHeight)
{
    CIRowStamps &s = *rowStamps;
    out.fill = ciTint(ciBlue(), 0.06);
    *minimumHeight = 60;
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(36, 16, 20, 10);
    layout->setSpacing(6);
    if (!call || !call->summary)
        return layout;
    bool first = true;
    for (const CIAnalysisRating &rating : std::as_const(call->summary->ratings)) {
        if (rating.score <= 0 || (rating.whatWentWell.isEmpty() && rating.whatCouldBeImproved.isEmpty()))
            continue;
        if (!first)
            layout->addSpacing(14);
        first = false;
        auto *heading = new QHBoxLayout;
        heading->setContentsMargins(10, 0, 0, 0);
        heading->setSpacing(6);
        add(heading, scoreCircle(s, out, rating.score, 24));
        add(heading, s.label(out, QStringLiteral(" %1 ").arg(rating.category), 600, ciSecondaryText(), 11));
        heading->addStretch(1);
        addLayout(layout, heading);

        // The box is painted under its entries: it comes first among the row's items.
        auto *lines = new QVBoxLayout;
        lines->setContentsMargins(10, 10, 10, 10);
        lines->setSpacing(4);
        CIStampItem *box = s.container(out, lines, CIRowItem::RatingBox);
        const auto addEntry = [&](const QString &text, bool good) {
            auto *line = new QHBoxLayout;
            line->setSpacing(6);
            add(line,
                s.symbolLabel(out, good ? QStringLiteral("plus") : QStringLiteral("minus"), good ? ciGreen() : ciRed(), 14),
                0, Qt::AlignTop);
            add(line, s.wrappedLabel(out, text, 11, false), 1);
            lines->addLayout(line);
        };
        for (const QString &entry : rating.whatWentWell)
            addEntry(entry, true);
        if (!rating.whatWentWell.isEmpty() && !rating.whatCouldBeImproved.isEmpty()) {
            lines->addSpacing(2);
            add(lines, s.hairline(out));
            lines->addSpacing(2);
        }
        for (const QString &entry : rating.whatCouldBeImproved)
            addEntry(entry, false);
        add(layout, box);
    }
    return layout;
}

QLayout *CallIntelligenceViewController::layoutVoicemailRow(CIRowLayout &out,
                                                            const QSharedPointer<CIVoicemailRecord> &voicemail, int index,
                                                            int *minimumHeight)
{
    CIRowStamps &s = *rowStamps;
    *minimumHeight = 50;
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 6, 0, 10);
    layout->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->setContentsMargins(9, 0, 16, 0);
    head->setSpacing(0);
    CIStampItem *date = s.label(out, voicemail->date, 400, ciSecondaryText(), 12);
    date->setTextAlignment(Qt::AlignCenter);
    date->setFixedWidth(70);
    add(head, date);
    head->addSpacing(2);
    add(head, s.symbolLabel(out, QStringLiteral("envelope.fill"), ciSecondaryText(), 14));
    head->addSpacing(4);
    QString title = QStringLiteral("Voicemail");
    if (!voicemail->vmExtension.isEmpty())
        title = voicemail->extensionName.isEmpty()
                    ? QStringLiteral("Voicemail \u2192 x%1").arg(voicemail->vmExtension)
                    : QStringLiteral("Voicemail \u2192 %1 x%2").arg(voicemail->extensionName, voicemail->vmExtension);
    add(head, s.shrinkingLabel(out, title, 400, ciPrimaryText(), 12), 1);
    CIStampItem *duration = s.label(out, voicemail->durationText(), 400, ciSecondaryText(), 12);
    duration->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    duration->setFixedWidth(60);
    add(head, duration);
    addLayout(layout, head);

    const bool hasText = !voicemail->vmSummary.isEmpty() || !voicemail->vmTranscript.isEmpty();
    const bool playable = voicemail->hasAccess && voicemail->rid > 0;
    if (!hasText && !playable)
        return layout;

    auto *body = new QHBoxLayout;
    body->setContentsMargins(26, 6, 0, 0);
    body->setSpacing(19);
    std::function<CIStampItem *()> circle;
    if (hasText)
        circle = [&]() { return symbolCircle(s, out, QStringLiteral("envelope.fill"), 36); };
    add(body, circleColumn(s, out, circle, 0));
    auto *content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 30, 0);
    content->setSpacing(0);
    if (!voicemail->vmSummary.isEmpty()) {
        add(content, s.bodyLabel(out, ciAiSummaryHtml(voicemail->vmSummary)));
        content->addSpacing(4);
    }
    if (!voicemail->vmTranscript.isEmpty()) {
        add(content, s.wrappedLabel(out, voicemail->vmTranscript, 12, true));
        content->addSpacing(4);
    }
    if (playable) {
        content->addSpacing(6);
        add(content, layoutPlayerStrip(out, index, QStringLiteral("VM Recording"), true, 0));
    }
    addLayout(body, content, 1);
    addLayout(layout, body);
    return layout;
}

QLayout *CallIntelligenceViewController::layoutNoteCard(CIRowLayout &out, const QSharedPointer<CINoteRecord> &note,
                                                        int index, int *minimumHeight)
{
    Q_UNUSED(index);
    CIRowStamps &s = *rowStamps;
    *minimumHeight = 64;
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 6, 0, 10);
    layout->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(81, 0, 16, 0);
    header->setSpacing(4);
    add(header, s.symbolLabel(out, QStringLiteral("note.text"), ciYellow(), 14));
    add(header, s.label(out, note->updatedAt.isEmpty() ? QString() : QStringLiteral("Updated %1").arg(note->updatedAt),
                        400, ciSecondaryText(), 11));
    header->addStretch(1);
    if (!note->authorName.isEmpty()) {
        CIStampItem *author = s.label(out, QStringLiteral("\u2014 %1").arg(note->authorName), 400, ciTertiaryText(), 10);
        author->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        add(header, author);
    }
    // Only the author may change a note.
    if (note->authorId > 0 && note->authorId == userId) {
        CIStampItem *edit = s.iconButton(out, QStringLiteral("pencil"), ciPrimaryText(), 13, QStringLiteral("Edit Note"),
                                         QStringLiteral("editNote"));
        edit->setFixedSize(20, 16);
        add(header, edit);
        CIStampItem *remove = s.iconButton(out, QStringLiteral("trash"), ciRed(), 13, QStringLiteral("Delete Note"),
                                           QStringLiteral("deleteNote"));
        remove->setFixedSize(20, 16);
        add(header, remove);
    }
    addLayout(layout, header);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(26, 0, 30, 0);
    body->setSpacing(19);
    add(body, circleColumn(s, out, [&]() { return symbolCircle(s, out, QStringLiteral("note.text"), 36); }, 0));
    add(body, s.wrappedLabel(out, note->noteText, 12, true), 1, Qt::AlignTop);
    addLayout(layout, body);
    return layout;
}

QLayout *CallIntelligenceViewController::layoutDayHeaderRow(CIRowLayout &out, const QSharedPointer<CIDayGroup> &day,
                                                            int index, int *minimumHeight)
{
    Q_UNUSED(index);
    CIRowStamps &s = *rowStamps;
    out.fill = ciTextBlend(0.08);
    *minimumHeight = 32;
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(6);
    add(layout, s.shrinkingLabel(out, day->title, 700, ciPrimaryText(), 13), 1);
    if (!day->lastDate.isEmpty()) {
        CIStampItem *last = s.label(out, QStringLiteral("Last: %1").arg(day->lastDate), 400, ciSecondaryText(), 11);
        last->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        add(layout, last);
    }
    CIStampItem *addNote = s.iconButton(out, QStringLiteral("square.and.pencil"), ciPrimaryText(), 14,
                                        QStringLiteral("Add Note"), QStringLiteral("addNote"));
    addNote->setFixedSize(22, 18);
    add(layout, addNote);
    return layout;
}

QLayout *CallIntelligenceViewController::nameColumn(CIRowLayout &out, const QSharedPointer<CINumberGroup> &group,
                                                    bool *oneLine)
{
    CIRowStamps &s = *rowStamps;
    const QString title = group->displayName();
    const QString subtitle = ciFormattedNumber(group->number);
    *oneLine = title == subtitle || title == group->number;
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->addStretch(1);
    add(column, s.shrinkingLabel(out, title, 700, ciPrimaryText(), 14));
    if (!*oneLine)
        add(column, s.shrinkingLabel(out, subtitle, 400, ciSecondaryText(), 12));
    column->addStretch(1);
    return column;
}

QLayout *CallIntelligenceViewController::rowActionsLayout(CIRowLayout &out, const QString &number)
{
    const std::optional<QString> handle = matchInfoForNumber(number);
    const bool hasHandle = handle.has_value() && !handle->isEmpty();
    struct Action
    {
        const char *title;
        const char *symbol;
        const char *action;
    };
    QList<Action> actions;
    actions.append({"Add Note", "square.and.pencil", "addNote"});
    actions.append({"Show contact", "person.crop.circle", "contact"});
    if (hasHandle || !ciIsShortExtension(number))
        actions.append({"Message", "message.fill", "message"});
    if (hasHandle)
        actions.append({"Video call", "video.fill", "video"});
    actions.append({"Call", "phone.fill", "call"});

    auto *layout = new QHBoxLayout;
    layout->setSpacing(2);
    for (const Action &action : std::as_const(actions)) {
        CIStampItem *button = rowStamps->iconButton(out, QString::fromLatin1(action.symbol), ciGreen(), 14,
                                                    QString::fromLatin1(action.title), QString::fromLatin1(action.action));
        button->setFixedSize(28, 24);
        add(layout, button);
    }
    return layout;
}

QLayout *CallIntelligenceViewController::layoutGroupRow(CIRowLayout &out, const QSharedPointer<CINumberGroup> &group,
                                                        int width, int *minimumHeight)
{
    CIRowStamps &s = *rowStamps;
    out.fill = ciTextBlend(0.04);
    out.fullSeparator = true;
    *minimumHeight = 54;
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(16, 6, 16, 6);
    layout->setSpacing(4);

    bool oneLine = true;
    // The warning comes before the names among the row's pieces, as it does on screen.
    const bool missed = group->missedCount > 0;
    CIStampItem *warning = nullptr;
    if (missed)
        warning = s.symbolLabel(out, QStringLiteral("exclamationmark.triangle.fill"), ciOrange(), 16,
                                QStringLiteral("Missed calls"));
    QLayout *names = nameColumn(out, group, &oneLine);
    if (missed)
        layout->setContentsMargins(12, 6, 16, 6);

    QString key;
    for (const CIRecordPtr &record : group->records) {
        if (record->recordType() == CIRecordType::Call || record->recordType() == CIRecordType::Voicemail) {
            key = record->dateKey;
            break;
        }
    }
    const QString last = key.isEmpty() || key == QLatin1String("Today")
                             ? QStringLiteral("Last: %1").arg(group->lastDate)
                             : QStringLiteral("Last: %1 %2").arg(key, group->lastDate);

    CIStampItem *lastLabel = s.label(out, last, 400, ciSecondaryText(), 11);
    lastLabel->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    CIStampItem *seeAll = s.pushButton(out, QStringLiteral("See All Calls"), ciFont(400, 11), QStringLiteral("seeAll"));
    seeAll->setFixedHeight(22);
    add(buttons, seeAll);
    addLayout(buttons, rowActionsLayout(out, group->number));

    // The buttons stand under the last activity at the right; where that leaves the names less
    // than their whole or half the row, they take a line of their own under the names.
    const QMargins margins = layout->contentsMargins();
    const int inner = width - margins.left() - margins.right() - (missed ? 16 + layout->spacing() : 0);
    const int right = std::max(buttons->sizeHint().width(), lastLabel->sizeHint().width());
    const int namesWidth = std::max(QFontMetrics(ciFont(700, 14)).horizontalAdvance(group->displayName()),
                                    QFontMetrics(ciFont(400, 12)).horizontalAdvance(ciFormattedNumber(group->number)));
    const int wanted = std::min(namesWidth, inner / 2);
    if (inner - layout->spacing() - right >= wanted) {
        if (missed)
            add(layout, warning, 0, oneLine ? Qt::AlignVCenter : Qt::AlignTop);
        addLayout(layout, names, 1);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        add(column, lastLabel, 0, Qt::AlignRight);
        addLayout(column, buttons);
        addLayout(layout, column);
        return layout;
    }
    auto *top = new QHBoxLayout;
    top->setSpacing(layout->spacing());
    if (missed)
        add(top, warning, 0, oneLine ? Qt::AlignVCenter : Qt::AlignTop);
    addLayout(top, names, 1);
    add(top, lastLabel, 0, Qt::AlignRight | Qt::AlignTop);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    addLayout(bottom, buttons);
    auto *stacked = new QVBoxLayout;
    stacked->setContentsMargins(layout->contentsMargins());
    stacked->setSpacing(4);
    addLayout(stacked, top);
    addLayout(stacked, bottom);
    delete layout;
    return stacked;
}

QLayout *CallIntelligenceViewController::layoutNumberSummaryRow(CIRowLayout &out,
                                                                const QSharedPointer<CINumberGroup> &group, int index,
                                                                int *minimumHeight)
{
    Q_UNUSED(index);
    out.fill = ciTextBlend(0.04);
    out.fullSeparator = true;
    *minimumHeight = 56;
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(16, 6, 16, 6);
    bool oneLine = true;
    addLayout(layout, nameColumn(out, group, &oneLine), 1);
    addLayout(layout, rowActionsLayout(out, group->number));
    return layout;
}

QLayoutItem *CallIntelligenceViewController::layoutPlayerStrip(CIRowLayout &out, int row, const QString &caption,
                                                               bool voicemail, int rightMargin)
{
    CIRowStamps &s = *rowStamps;
    auto *strip = new QHBoxLayout;
    strip->setContentsMargins(0, 0, rightMargin, 0);
    strip->setSpacing(2);
    const bool active = row == playingRowIndex;
    const bool showsPlaying = active && isPlaying;
    CIStampItem *play = s.iconButton(out, showsPlaying ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
                                     ciPrimaryText(), 14,
                                     voicemail ? QStringLiteral("Play Voicemail") : QStringLiteral("Play Recording"),
                                     voicemail ? QStringLiteral("playVoicemail") : QStringLiteral("playRecording"));
    play->setFixedSize(22, 18);
    add(strip, play);
    CIStampItem *title = s.label(out, caption, 400, ciLinkColor(), 11);
    title->setFixedWidth(100);
    add(strip, title);
    if (active && player) {
        CIStampItem *time = s.timeLabel(out, ciFormatPlaybackTime(player->position()));
        time->setFixedWidth(36);
        add(strip, time);
        strip->addSpacing(4);
        add(strip, s.slider(out), 1);
    } else {
        strip->addStretch();
    }
    return s.container(out, strip);
}
