/*
 * Shows one number's recent activity, fetched through the shared call summary service when the
 * widget is first shown. A reload switches the stack to the message page, and the reply is turned
 * into day groups, from which the counts line and the rows are built. Failures and empty results
 * end on the message page instead. The day groups are kept so that a change of appearance can
 * rebuild the rows without another request.
 */
#include "KTNumberSummaryViewController.h"

#include "KTAppearance.h"
#include "KTCallSummaryService.h"
#include "KTHttp.h"
#include "KTJson.h"
#include "KTPhoneKit.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTPhoneViewController_p.h"
#include "KTShellTheme.h"
#include "KTTextLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {
QLabel *makeLabel(const QString &text, qreal size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Plain text keeps characters that look like markup visible as they are.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    KTPhoneKit::applyFont(label, size, 400);
    return label;
}

// Any other disposition, an empty one included, counts as missed in the totals and gives a red
// row.
bool isAnswered(const QString &disposition)
{
    return disposition.compare(QLatin1String("ANSWERED"), Qt::CaseInsensitive) == 0;
}

// Adds an s unless the count is exactly 1: "1 call", but "0 calls" and "2 calls".
QString plural(int count, const QString &word)
{
    return QStringLiteral("%1 %2%3").arg(count).arg(word, count == 1 ? QString() : QStringLiteral("s"));
}
} // namespace

KTNumberSummaryViewController::KTNumberSummaryViewController(const QString &number, const QString &name, QWidget *parent)
    : QWidget(parent)
    , m_number(number)
    , m_name(name)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(2);

    m_title = new KTPhoneKit::KTTextLine(name.isEmpty() ? ciFormattedNumber(number) : name, this);
    KTPhoneKit::applyFont(m_title, 15, 600);
    m_title->setMinimumHeight(20);
    layout->addWidget(m_title);
    m_numberLabel = makeLabel(ciFormattedNumber(number), 11, this);
    layout->addWidget(m_numberLabel);
    m_countsLabel = makeLabel(QString(), 11, this);
    layout->addWidget(m_countsLabel);
    layout->addSpacing(8);

    // Made without a parent because the scroll area takes ownership in setWidget.
    m_content = new QWidget;
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 6, 0, 0);
    m_contentLayout->setSpacing(6);
    // The stretch keeps the rows at the top. It has to stay the last item: clearRows spares it and
    // rebuildContent inserts before it.
    m_contentLayout->addStretch(1);
    m_content->setAutoFillBackground(false);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidget(m_content);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->viewport()->setAutoFillBackground(false);

    m_messageLabel = makeLabel(QStringLiteral("Loading\u2026"), 12, this);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_messageLabel);
    m_stack->addWidget(m_scrollArea);
    layout->addWidget(m_stack, 1);
    layout->addSpacing(8);

    m_intelligenceButton = new QPushButton(QStringLiteral("Open in Call Intelligence"), this);
    m_intelligenceButton->setMinimumHeight(28);
    layout->addWidget(m_intelligenceButton);
    connect(m_intelligenceButton, &QPushButton::clicked, this, [this] { emit didRequestIntelligenceForNumber(m_number); });

    applyColors();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] {
        applyColors();
        // Rows take the red colour when they are built, so they are made anew. Without groups the
        // current message stays; rebuilding then would replace a loading text with the one for no
        // activity.
        if (!dayGroups.isEmpty())
            rebuildContent();
    });
}

KTNumberSummaryViewController::~KTNumberSummaryViewController() = default;

void KTNumberSummaryViewController::applyColors()
{
    setLabelColor(m_numberLabel, KTPhoneKit::secondaryTextColor());
    setLabelColor(m_countsLabel, KTPhoneKit::secondaryTextColor());
    setLabelColor(m_messageLabel, KTPhoneKit::tertiaryTextColor());
}

// Can be called again while a request is under way; the older reply is then ignored. Each accepted
// outcome clears the loading flag and sets the loaded one.
void KTNumberSummaryViewController::reload()
{
    m_loading = true;
    m_messageLabel->setText(QStringLiteral("Loading\u2026"));
    m_stack->setCurrentWidget(m_messageLabel);
    // Counted up before the digits are checked, so that even a reload that sends nothing
    // invalidates earlier requests. After two quick reloads the replies carry 1 and 2, and only 2
    // matches.
    const quint64 sequence = ++m_requestSequence;
    const QString digits = KTPhoneKit::digitsOnly(m_number);
    if (digits.isEmpty()) {
        showMessage(QStringLiteral("No number to look up."));
        return;
    }
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    const QString path = QStringLiteral("/api/intelligence/number/%1?tz=%2").arg(digits, KTHttp::percentEncode(zone));
    QPointer<KTNumberSummaryViewController> self(this);
    KTCallSummaryService::instance()->getPath(path, this, [self, sequence](const QVariant &data, const QString &error) {
        if (!self || sequence != self->m_requestSequence)
            return;
        self->m_loading = false;
        // An error and a reply that is not a map end in the same message.
        if (!error.isEmpty() || !KTJson::isMap(data)) {
            self->showMessage(QStringLiteral("Could not load call history for this number."));
            return;
        }
        // Entries that are not maps are dropped. A missing or wrongly typed list leaves the groups
        // empty, which rebuildContent reports as no recent activity.
        QList<QSharedPointer<CIDayGroup>> groups;
        const QVariant days = data.toMap().value(QStringLiteral("days"));
        if (KTJson::isList(days))
            for (const QVariant &day : days.toList())
                if (KTJson::isMap(day))
                    groups.append(CIDayGroup::fromMap(day.toMap()));
        self->dayGroups = groups;
        self->m_loaded = true;
        self->rebuildContent();
    });
}

// Ends a load with a text instead of rows. It counts as loaded even after a failure, so showing
// the widget again sends no new request; a retry takes a call to reload.
void KTNumberSummaryViewController::showMessage(const QString &text)
{
    m_loading = false;
    dayGroups.clear();
    m_loaded = true;
    m_messageLabel->setText(text);
    m_stack->setCurrentWidget(m_messageLabel);
    clearRows();
}

// Empties the list from the front until only the trailing stretch is left. A layout item belongs
// to the caller once taken and is deleted here, while its widget is deleted later from the event
// loop.
void KTNumberSummaryViewController::clearRows()
{
    while (m_contentLayout->count() > 1) {
        QLayoutItem *item = m_contentLayout->takeAt(0);
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
}

// Makes two passes over the groups: the first counts for the summary line and finds out whether
// there is anything to show, the second inserts headers and rows.
void KTNumberSummaryViewController::rebuildContent()
{
    clearRows();
    int calls = 0, missed = 0, voicemails = 0, notes = 0;
    for (const auto &group : std::as_const(dayGroups)) {
        for (const CIRecordPtr &record : group->records) {
            if (auto call = record.dynamicCast<CICallRecord>()) {
                ++calls;
                if (!isAnswered(call->disposition))
                    ++missed;
            } else if (record.dynamicCast<CIVoicemailRecord>()) {
                ++voicemails;
            } else if (record.dynamicCast<CINoteRecord>()) {
                ++notes;
            }
        }
    }
    // Calls are named even when there are none, the other parts only above zero. Three calls, one
    // of them missed, and one note give "3 calls · 1 missed · 1 note".
    QStringList parts{plural(calls, QStringLiteral("call"))};
    if (missed > 0)
        parts << QStringLiteral("%1 missed").arg(missed);
    if (voicemails > 0)
        parts << plural(voicemails, QStringLiteral("voicemail"));
    if (notes > 0)
        parts << plural(notes, QStringLiteral("note"));
    m_countsLabel->setText(parts.join(QStringLiteral(" \u00b7 ")));
    // Missed calls are left out of the sum because they are already among the calls. Records of
    // other kinds do not count, so groups holding nothing else also end in the message.
    if (calls + voicemails + notes == 0) {
        showMessage(QStringLiteral("No recent activity for this number."));
        return;
    }
    m_stack->setCurrentWidget(m_scrollArea);
    // The running position keeps everything ahead of the stretch: a day with two rows takes 0 to
    // 2, and the next header goes to 3.
    int at = 0;
    for (const auto &group : std::as_const(dayGroups)) {
        m_contentLayout->insertWidget(at++, makeDayHeader(group->title));
        for (const CIRecordPtr &record : group->records)
            if (QWidget *row = rowForRecord(record))
                m_contentLayout->insertWidget(at++, row);
    }
}

QWidget *KTNumberSummaryViewController::makeDayHeader(const QString &title)
{
    auto *header = new KTPhoneKit::KTTextLine(title, m_content);
    KTPhoneKit::applyFont(header, 11, 600);
    header->setColorRole(KTPhoneKit::KTTextLine::Secondary);
    header->setContentsMargins(0, 6, 0, 0);
    header->setMinimumHeight(21);
    return header;
}

// Builds the title line and an optional detail line below it. Returns null for a record that is no
// call, voicemail or note, and the caller then skips it.
QWidget *KTNumberSummaryViewController::rowForRecord(const CIRecordPtr &record)
{
    QString title;
    QString detail;
    bool red = false;
    if (auto call = record.dynamicCast<CICallRecord>()) {
        const bool answered = isAnswered(call->disposition);
        // An answered call shows its duration, any other its disposition as received, or "No
        // answer" where that is empty.
        const QString status = answered ? call->durationText()
                                         : (call->disposition.isEmpty() ? QStringLiteral("No answer") : call->disposition);
        title = QStringLiteral("%1 %2 \u00b7 %3")
                    .arg(call->outgoing ? QStringLiteral("\u2197") : QStringLiteral("\u2199"), call->calldate, status);
        red = !answered;
        // A call may have no summary object; it then gets no detail line.
        if (call->summary)
            detail = call->summary->summary;
    } else if (auto vm = record.dynamicCast<CIVoicemailRecord>()) {
        title = QStringLiteral("\u2709 Voicemail \u00b7 %1 \u00b7 %2").arg(vm->date, vm->durationText());
        // The transcript stands in where the voicemail has no summary.
        detail = vm->vmSummary.isEmpty() ? vm->vmTranscript : vm->vmSummary;
    } else if (auto note = record.dynamicCast<CINoteRecord>()) {
        title = QStringLiteral("\u270e Note \u00b7 %1%2")
                    .arg(note->date, note->authorName.isEmpty() ? QString() : QStringLiteral(" \u00b7 ") + note->authorName);
        detail = note->noteText;
    }
    // Each known kind puts fixed text in its title, so an empty title means an unknown kind.
    if (title.isEmpty())
        return nullptr;
    auto *row = new QWidget(m_content);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *titleLine = new KTPhoneKit::KTTextLine(title, row);
    KTPhoneKit::applyFont(titleLine, 11.5, 400);
    if (red)
        titleLine->setColor(KTPhoneKit::redColor());
    titleLine->setMinimumHeight(15);
    layout->addWidget(titleLine);
    if (!detail.isEmpty()) {
        auto *detailLine = new KTPhoneKit::KTTextLine(detail, row);
        KTPhoneKit::applyFont(detailLine, 11, 400);
        detailLine->setColorRole(KTPhoneKit::KTTextLine::Secondary);
        // Long summaries and transcripts are held to two lines so that a row stays compact.
        detailLine->setMaximumLines(2);
        auto *indent = new QHBoxLayout;
        indent->setContentsMargins(14, 0, 0, 0);
        indent->addWidget(detailLine);
        layout->addLayout(indent);
    }
    return row;
}

void KTNumberSummaryViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    KTShellTheme::applyScreenPalette(this);
    // Loads on the first showing only. Hiding and showing again keeps the result, and a load under
    // way is not started twice.
    if (!m_loaded && !m_loading)
        reload();
}
