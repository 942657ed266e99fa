// The row widgets of the call-intelligence list: calls, their opened analysis, voicemails, notes
// and day headings. Every button captures the row index it was built for; its handler looks the
// row up again, so a stale index does nothing.

#include "CallIntelligenceViewController.h"

#include "CIKit.h"
#include "CIWidgets.h"
#include "KTPlainText.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString htmlLines(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

QLabel *wrappedLabel(const QString &text, int pixelSize, QWidget *parent)
{
    QLabel *label = ciLabel(text, 400, ciPrimaryText(), parent, pixelSize);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop); // level with the symbol beside it
    return label;
}

// A fixed-width column at the left of a row body, holding an optional circle above a stretch.
QWidget *circleColumn(QWidget *parent, QWidget *circle, int topSpacing)
{
    auto *column = new QWidget(parent);
    column->setFixedWidth(36);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (topSpacing > 0)
        layout->addSpacing(topSpacing);
    if (circle) {
        circle->setParent(column);
        layout->addWidget(circle);
    }
    layout->addStretch(1);
    return column;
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

QWidget *CallIntelligenceViewController::createRowWidget(int index)
{
    const CIListRow &row = rows.at(index);
    switch (row.kind) {
    case CIListRowKind::Group:
        return makeGroupRow(row.group, index);
    case CIListRowKind::Call:
        return makeCallRow(row.call, index);
    case CIListRowKind::Voicemail:
        return makeVoicemailRow(row.voicemail, index);
    case CIListRowKind::Note:
        return makeNoteCard(row.note, index);
    case CIListRowKind::CallDetail:
        return makeCallDetailRow(row.call);
    case CIListRowKind::DayHeader:
        return makeDayHeaderRow(row.day, index);
    case CIListRowKind::NumberSummary:
        return makeNumberSummaryRow(row.group, index);
    }
    return new QWidget;
}

CIRowWidget *CallIntelligenceViewController::makeCallRow(const QSharedPointer<CICallRecord> &call, int index)
{
    auto *widget = new CIRowWidget;
    widget->setSeparatorInset(26);
    widget->setMinimumHeight(48);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 6, 0, 10);
    layout->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->setContentsMargins(9, 0, 16, 0);
    head->setSpacing(0);
    QLabel *date = ciLabel(call->calldate, 400, ciSecondaryText(), widget, 12);
    date->setAlignment(Qt::AlignCenter);
    date->setFixedWidth(70);
    head->addWidget(date);
    head->addSpacing(2);
    const bool answered = call->disposition == QLatin1String("ANSWERED");
    QLabel *direction = ciSymbolLabel(call->outgoing ? QStringLiteral("arrow.up.right") : QStringLiteral("arrow.down.left"),
                                      answered ? ciGreen() : ciRed(), 14, widget);
    direction->setToolTip(KTPlainText::toolTip(call->disposition));
    head->addWidget(direction);
    head->addSpacing(4);
    QString extension;
    if (!call->lastExt.isEmpty())
        extension = call->lastExtName.isEmpty() ? QStringLiteral("x%1").arg(call->lastExt)
                                                : QStringLiteral("%1 x%2").arg(call->lastExtName, call->lastExt);
    head->addWidget(ciShrinkingLabel(extension, 400, ciPrimaryText(), widget, 12), 1);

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
    QToolButton *brief = ciIconButton(briefSymbol, briefColor, 12, briefTip, widget);
    brief->setText(briefText);
    brief->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    brief->setFont(ciFont(400, 11));
    QPalette pal = brief->palette();
    pal.setColor(QPalette::All, QPalette::ButtonText, briefColor);
    brief->setPalette(pal);
    brief->setFixedHeight(18);
    brief->setMinimumWidth(95);
    connect(brief, &QToolButton::clicked, this, [this, index] { callBriefClicked(index); });
    head->addWidget(brief);
    QLabel *duration = ciLabel(call->durationText(), 400, ciSecondaryText(), widget, 12);
    duration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    duration->setFixedWidth(60);
    head->addWidget(duration);
    layout->addLayout(head);

    const CICallAnalysis *analysis = call->summary.data();
    const bool hasSummary = analysis && !analysis->summary.isEmpty();
    const bool rated = analysis && analysis->overallRating > 0;
    const bool hasRecording = !call->recordingUrl.isEmpty();
    if (!hasSummary && !rated && !hasRecording)
        return widget;

    auto *body = new QHBoxLayout;
    body->setContentsMargins(26, 0, 0, 0);
    body->setSpacing(19);
    auto *content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 30, 0);
    content->setSpacing(0);
    QWidget *left = nullptr;
    bool footer = true;
    if (hasSummary) {
        content->addSpacing(8);
        if (rated && (!analysis->callPurpose.isEmpty() || !analysis->serviceRepResponse.isEmpty())) {
            content->addWidget(ciBodyLabel(ciAnalysisTableHtml(*analysis), widget));
            content->addSpacing(18);
        }
        content->addWidget(ciBodyLabel(ciAiSummaryHtml(analysis->summary), widget));
        content->addSpacing(QFontMetrics(ciFont(400, ciBodyFontSize())).lineSpacing());
        QWidget *circle = rated ? static_cast<QWidget *>(ciScoreCircle(analysis->overallRating, 36, nullptr))
                                : static_cast<QWidget *>(ciSymbolCircle(QStringLiteral("phone.fill"), 36, nullptr));
        left = circleColumn(widget, circle, 8);
        footer = rated || hasRecording;
    } else {
        left = circleColumn(widget, hasRecording ? ciSymbolCircle(QStringLiteral("phone.fill"), 36, nullptr) : nullptr,
                            hasRecording ? 6 : 0);
        content->addSpacing(14);
    }
    if (footer) {
        auto *foot = new QHBoxLayout;
        foot->setSpacing(4);
        if (hasRecording)
            foot->addWidget(makePlayerStrip(widget, index, QStringLiteral("Full Recording"), false, 0), 1);
        else
            foot->addStretch(1);
        if (rated) {
            const bool open = expandedCallIds.contains(call->rid);
            if (hasRecording)
                foot->addSpacing(24);
            QLabel *hint = ciLabel(open ? QStringLiteral("Hide analysis") : QStringLiteral("Open analysis"), 400,
                                   ciSecondaryText(), widget, 10);
            hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            foot->addWidget(hint);
            QToolButton *expand = ciIconButton(open ? QStringLiteral("minus.circle") : QStringLiteral("plus.circle"),
                                               ciPrimaryText(), 14, QStringLiteral("Expand"), widget);
            expand->setFixedSize(22, 18);
            connect(expand, &QToolButton::clicked, this, [this, index] { toggleCallDetail(index); });
            foot->addWidget(expand);
        }
        content->addLayout(foot);
    }
    body->addWidget(left);
    body->addLayout(content, 1);
    layout->addLayout(body);
    return widget;
}

CIRowWidget *CallIntelligenceViewController::makeCallDetailRow(const QSharedPointer<CICallRecord> &call)
{
    auto *widget = new CIRowWidget;
    widget->setFillColor(ciTint(ciBlue(), 0.06));
    widget->setMinimumHeight(60);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(36, 16, 20, 10);
    layout->setSpacing(6);
    if (!call || !call->summary)
        return widget;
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
        heading->addWidget(ciScoreCircle(rating.score, 24, widget));
        heading->addWidget(ciLabel(QStringLiteral(" %1 ").arg(rating.category), 600, ciSecondaryText(), widget, 11));
        heading->addStretch(1);
        layout->addLayout(heading);

        auto *box = new CIRatingBox(widget);
        auto *lines = new QVBoxLayout(box);
        lines->setContentsMargins(10, 10, 10, 10);
        lines->setSpacing(4);
        const auto addEntry = [box, lines](const QString &text, bool good) {
            auto *line = new QHBoxLayout;
            line->setSpacing(6);
            line->addWidget(ciSymbolLabel(good ? QStringLiteral("plus") : QStringLiteral("minus"), good ? ciGreen() : ciRed(),
                                          14, box),
                            0, Qt::AlignTop);
            line->addWidget(wrappedLabel(text, 11, box), 1);
            lines->addLayout(line);
        };
        for (const QString &entry : rating.whatWentWell)
            addEntry(entry, true);
        if (!rating.whatWentWell.isEmpty() && !rating.whatCouldBeImproved.isEmpty()) {
            lines->addSpacing(2);
            lines->addWidget(new CIHairline(box));
            lines->addSpacing(2);
        }
        for (const QString &entry : rating.whatCouldBeImproved)
            addEntry(entry, false);
        layout->addWidget(box);
    }
    return widget;
}

CIRowWidget *CallIntelligenceViewController::makeVoicemailRow(const QSharedPointer<CIVoicemailRecord> &voicemail, int index)
{
    auto *widget = new CIRowWidget;
    widget->setMinimumHeight(50);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 6, 0, 10);
    layout->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->setContentsMargins(9, 0, 16, 0);
    head->setSpacing(0);
    QLabel *date = ciLabel(voicemail->date, 400, ciSecondaryText(), widget, 12);
    date->setAlignment(Qt::AlignCenter);
    date->setFixedWidth(70);
    head->addWidget(date);
    head->addSpacing(2);
    head->addWidget(ciSymbolLabel(QStringLiteral("envelope.fill"), ciSecondaryText(), 14, widget));
    head->addSpacing(4);
    QString title = QStringLiteral("Voicemail");
    if (!voicemail->vmExtension.isEmpty())
        title = voicemail->extensionName.isEmpty()
                    ? QStringLiteral("Voicemail \u2192 x%1").arg(voicemail->vmExtension)
                    : QStringLiteral("Voicemail \u2192 %1 x%2").arg(voicemail->extensionName, voicemail->vmExtension);
    head->addWidget(ciShrinkingLabel(title, 400, ciPrimaryText(), widget, 12), 1);
    QLabel *duration = ciLabel(voicemail->durationText(), 400, ciSecondaryText(), widget, 12);
    duration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    duration->setFixedWidth(60);
    head->addWidget(duration);
    layout->addLayout(head);

    const bool hasText = !voicemail->vmSummary.isEmpty() || !voicemail->vmTranscript.isEmpty();
    const bool playable = voicemail->hasAccess && voicemail->rid > 0;
    if (!hasText && !playable)
        return widget;

    auto *body = new QHBoxLayout;
    body->setContentsMargins(26, 6, 0, 0);
    body->setSpacing(19);
    body->addWidget(circleColumn(widget, hasText ? ciSymbolCircle(QStringLiteral("envelope.fill"), 36, nullptr) : nullptr, 0));
    auto *content = new QVBoxLayout;
    content->setContentsMargins(0, 0, 30, 0);
    content->setSpacing(0);
    if (!voicemail->vmSummary.isEmpty()) {
        content->addWidget(ciBodyLabel(ciAiSummaryHtml(voicemail->vmSummary), widget));
        content->addSpacing(4);
    }
    if (!voicemail->vmTranscript.isEmpty()) {
        QLabel *transcript = wrappedLabel(voicemail->vmTranscript, 12, widget);
        transcript->setTextInteractionFlags(Qt::TextSelectableByMouse);
        content->addWidget(transcript);
        content->addSpacing(4);
    }
    if (playable) {
        content->addSpacing(6);
        content->addWidget(makePlayerStrip(widget, index, QStringLiteral("VM Recording"), true, 0));
    }
    body->addLayout(content, 1);
    layout->addLayout(body);
    return widget;
}

CIRowWidget *CallIntelligenceViewController::makeNoteCard(const QSharedPointer<CINoteRecord> &note, int index)
{
    auto *widget = new CIRowWidget;
    widget->setMinimumHeight(64);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 6, 0, 10);
    layout->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(81, 0, 16, 0);
    header->setSpacing(4);
    header->addWidget(ciSymbolLabel(QStringLiteral("note.text"), ciYellow(), 14, widget));
    header->addWidget(ciLabel(note->updatedAt.isEmpty() ? QString() : QStringLiteral("Updated %1").arg(note->updatedAt), 400,
                              ciSecondaryText(), widget, 11));
    header->addStretch(1);
    if (!note->authorName.isEmpty()) {
        QLabel *author = ciLabel(QStringLiteral("\u2014 %1").arg(note->authorName), 400, ciTertiaryText(), widget, 10);
        author->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        header->addWidget(author);
    }
    // Only the author may change a note.
    if (note->authorId > 0 && note->authorId == userId) {
        QToolButton *edit = ciIconButton(QStringLiteral("pencil"), ciPrimaryText(), 13, QStringLiteral("Edit Note"), widget);
        edit->setFixedSize(20, 16);
        connect(edit, &QToolButton::clicked, this, [this, index] { editNoteClicked(index); });
        header->addWidget(edit);
        QToolButton *remove = ciIconButton(QStringLiteral("trash"), ciRed(), 13, QStringLiteral("Delete Note"), widget);
        remove->setFixedSize(20, 16);
        connect(remove, &QToolButton::clicked, this, [this, index] { deleteNoteClicked(index); });
        header->addWidget(remove);
    }
    layout->addLayout(header);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(26, 0, 30, 0);
    body->setSpacing(19);
    body->addWidget(circleColumn(widget, ciSymbolCircle(QStringLiteral("note.text"), 36, nullptr), 0));
    QLabel *text = wrappedLabel(note->noteText, 12, widget);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(text, 1, Qt::AlignTop);
    layout->addLayout(body);
    return widget;
}

CIRowWidget *CallIntelligenceViewController::makeDayHeaderRow(const QSharedPointer<CIDayGroup> &day, int index)
{
    auto *widget = new CIRowWidget;
    widget->setFillColor(ciTextBlend(0.08));
    widget->setFixedHeight(32);
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(6);
    layout->addWidget(ciShrinkingLabel(day->title, 700, ciPrimaryText(), widget, 13), 1);
    if (!day->lastDate.isEmpty()) {
        QLabel *last = ciLabel(QStringLiteral("Last: %1").arg(day->lastDate), 400, ciSecondaryText(), widget, 11);
        last->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(last);
    }
    QToolButton *add = ciIconButton(QStringLiteral("square.and.pencil"), ciPrimaryText(), 14, QStringLiteral("Add Note"), widget);
    add->setFixedSize(22, 18);
    connect(add, &QToolButton::clicked, this, [this, index] { addNoteClicked(index); });
    layout->addWidget(add);
    return widget;
}
