// The schedule sheet's linked schedules and external calendars.
#include "ApptResourceSheetController_p.h"

#include "AppointmentManager.h"
#include "Appointment.h"
#include "ApptFormView.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTJson.h"
#include "KTPlainText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Indexed by the position in feedModeCombo, so the order must match its entries: position 1, "Show
// only", sends "SHOW". showFeedForm does the reverse with literals and has to change along with
// this list.
const QStringList kModes{QStringLiteral("RESERVE"), QStringLiteral("SHOW"), QStringLiteral("IMPORT")};
// Parallel to the entries of feedRefreshCombo: position 2, "Every 30 minutes", gives 30. The
// default position 1 gives 15.
const QList<int> kRefreshMinutes{5, 15, 30, 60};

// Gives "#rrggbb" without the alpha part, a form that the style attributes in the feed titles
// accept.
QString colorName(const QColor &color)
{
    return color.name(QColor::HexRgb);
}


// A number as the form kit writes it, "0" when there is none.
QString countText(const QVariant &value)
{
    return KTJson::isNull(value) ? QStringLiteral("0") : ApptFormView::variantText(value);
}

// The service's first-sync or refresh result, read from a reply that may be anything.
QVariantMap replyMap(const QVariant &reply)
{
    // A null, a list or a text becomes an empty map, so later lookups simply find nothing.
    return KTJson::isMap(reply) ? reply.toMap() : QVariantMap();
}
} // namespace

// ---- linked schedules ----

void ApptResourceSheetController::Private::buildLinkedSchedulesSection()
{
    // Lays out three parts in order: the chips, the button that opens the panel, and the panel,
    // which stays hidden until then.
    form->addSectionHeader(QStringLiteral("Linked schedules"));
    auto *chips = new QWidget;
    // The chips get a layout of their own so that renderRefs can empty it without touching the
    // button or the panel.
    refsLayout = vbox(4);
    chips->setLayout(refsLayout);
    form->addWidget(chips);
    addLinkButton = makeButton(QStringLiteral("+ Link a schedule"), [this] { openAddLinkPanel(); });
    form->addWidget(buttonRow({addLinkButton}, 6));

    addLinkPanel = new QWidget;
    auto *panel = vbox(6);
    addLinkPanel->setLayout(panel);
    scheduleChooser = new QComboBox;
    slotsEdit = new QLineEdit(QStringLiteral("1"));
    slotsEdit->setPlaceholderText(QStringLiteral("Slots to subtract"));
    slotsEdit->setFixedWidth(60);
    panel->addWidget(buttonRow({scheduleChooser, new QLabel(QStringLiteral("subtracts")), slotsEdit,
                                new QLabel(QStringLiteral("slot(s)"))},
                               6));
    panel->addWidget(hintLabel(QStringLiteral(
        "While the chosen schedule has booked appointments, this Appointment Resource loses that many slots.")));
    addLinkError = makeErrorLabel();
    panel->addWidget(addLinkError);
    panel->addWidget(buttonRow({makeButton(QStringLiteral("Cancel"), [this] { closeAddLinkPanel(); }),
                                makeButton(QStringLiteral("Add link"), [this] { addLinkClicked(); })},
                               6));
    addLinkPanel->hide();
    form->addWidget(addLinkPanel);
}

// Fetches the links and redraws the chips. Runs again after each successful add or removal.
void ApptResourceSheetController::Private::loadRefs()
{
    const quint64 generation = ++refsGeneration;
    AppointmentManager::instance()->fetchRefsForResource(
        resourceId(), q, [this, generation](const QVariant &reply, const ApptError &error) {
            // A reload sent earlier that answers later must not bring back a removed link.
            if (generation != refsGeneration)
                return;
            // An error or a reply of another type empties the list instead of keeping the previous
            // one.
            refs = !error.isError && KTJson::isList(reply) ? reply.toList() : QVariantList();
            renderRefs();
            form->scheduleMarkClean();
        });
}

// Rebuilds the chips from refs alone, without a request; an empty list gives a single "None"
// label.
void ApptResourceSheetController::Private::renderRefs()
{
    ApptResourceSheetController::clearLayout(refsLayout);
    if (refs.isEmpty()) {
        auto *none = new ApptLabel(QStringLiteral("None"), 13, 400, ApptColorRole::SecondaryText, nullptr);
        none->elideMode = Qt::ElideNone;
        refsLayout->addWidget(none);
    }
    for (const QVariant &entry : std::as_const(refs)) {
        const QVariantMap ref = entry.toMap();
        // The name is taken from "ref_resource_name", then from "name", and at last shown as "?"
        // so that the chip can still be clicked.
        QString name = KTJson::stringValue(ref, QStringLiteral("ref_resource_name"));
        if (name.isEmpty())
            name = KTJson::stringValue(ref, QStringLiteral("name"));
        if (name.isEmpty())
            name = QStringLiteral("?");
        // This "rid" identifies the link, not the linked schedule; it is what deleteResourceRef
        // receives.
        const qint64 id = KTJson::int64Value(ref, QStringLiteral("rid"), 0);
        // A schedule "Room A" with a reduction of 2 reads "Room A −2  ✕"; a missing reduction
        // reads as 0.
        const QString text = QStringLiteral("%1 −%2  ✕")
                                 .arg(name)
                                 .arg(KTJson::int64Value(ref, QStringLiteral("capacity_reduction"), 0));
        // The id is captured by value, so the click does not depend on refs, which a reload may
        // have replaced.
        QPushButton *chip = makeButton(KTPlainText::menuText(text), [this, id] { removeRefClicked(id); });
        chip->setFlat(true);
        chip->setStyleSheet(
            QStringLiteral("QPushButton { border-radius: 10px; padding: 0 8px; background: palette(midlight); }"));
        refsLayout->addWidget(buttonRow({chip}, 6));
    }
    relayout();
}

// Refills the chooser from the boot data at each opening and puts the slot count back to 1, so
// nothing of a cancelled entry remains.
void ApptResourceSheetController::Private::openAddLinkPanel()
{
    scheduleChooser->clear();
    // The prompt carries the id 0, which addLinkClicked refuses as no choice.
    scheduleChooser->addItem(QStringLiteral("Choose a schedule…"), qint64(0));
    const qint64 self = resourceId();
    for (const QVariant &entry : KTJson::listValue(q->bootMap, QStringLiteral("resources"))) {
        if (!KTJson::isMap(entry))
            continue;
        const QVariantMap map = entry.toMap();
        const qint64 rid = KTJson::int64Value(map, QStringLiteral("rid"), 0);
        // The schedule itself is not offered, and an entry without an "active" value counts as
        // inactive and is left out too.
        if (rid == self || !KTJson::boolValue(map, QStringLiteral("active"), false))
            continue;
        QString label = apptResourceSheetMapString(map, QStringLiteral("name"));
        if (label.isEmpty())
            label = QStringLiteral("?");
        // Names that begin with two underscores are kept out of the list: "__x" is skipped, "_x"
        // is offered.
        if (label.startsWith(QLatin1String("__")))
            continue;
        // The id travels as item data, so two schedules with the same name can still be told
        // apart.
        scheduleChooser->addItem(label, rid);
    }
    scheduleChooser->setCurrentIndex(0);
    slotsEdit->setText(QStringLiteral("1"));
    addLinkError->hide();
    addLinkPanel->show();
    // Button and panel take turns: closeAddLinkPanel shows the one and hides the other again.
    addLinkButton->hide();
    relayout();
}

// Only swaps the panel for the button; the fields keep their contents until the next opening
// resets them.
void ApptResourceSheetController::Private::closeAddLinkPanel()
{
    addLinkPanel->hide();
    addLinkButton->show();
    relayout();
}

// Checks the choice, sends the link and, once it is accepted, closes the panel and reloads the
// chips.
void ApptResourceSheetController::Private::addLinkClicked()
{
    // One add at a time: a second click before the reply would link the schedule twice.
    if (addLinkInFlight)
        return;
    const qint64 id = comboCurrentId(scheduleChooser);
    // This return comes before the in-flight flag is set, so the user can pick a schedule and
    // click again at once.
    if (id <= 0) {
        setErrorLine(addLinkError, QStringLiteral("Choose a schedule"));
        return;
    }
    bool numeric = false;
    // Any count that is not a whole number of at least 1 becomes 1: "abc", an empty field, "0",
    // "-3" and a number too large for 64 bits all give 1, while " 4 " gives 4.
    qint64 reduction = slotsEdit->text().trimmed().toLongLong(&numeric, 10);
    if (!numeric || reduction < 1)
        reduction = 1;
    addLinkInFlight = true;
    AppointmentManager::instance()->addRefToResource(
        resourceId(), {{QStringLiteral("ref_resource_id"), id}, {QStringLiteral("capacity_reduction"), reduction}}, q,
        [this](const QVariant &, const ApptError &error) {
            // Cleared before the error check so that a failed add can be tried again.
            addLinkInFlight = false;
            if (error.isError) {
                // The panel stays open with the user's entries next to the message.
                setErrorLine(addLinkError, error.text(QStringLiteral("Could not link")));
                return;
            }
            closeAddLinkPanel();
            // The new chip comes from the reloaded list, which also supplies the link's own id
            // needed to remove it.
            loadRefs();
        });
}

// Deletes without asking. The chip stays in place until the service has agreed and the reloaded
// list is drawn.
void ApptResourceSheetController::Private::removeRefClicked(qint64 refId)
{
    AppointmentManager::instance()->deleteResourceRef(refId, q, [this](const QVariant &, const ApptError &error) {
        if (!error.isError)
            loadRefs();
    });
}

// ---- external calendars ----

void ApptResourceSheetController::Private::buildExternalCalendarsSection()
{
    // Builds the feed list, the add button and one hidden form used for both adding and editing.
    // The positions of the combo entries matter, since saving and filling the form work by index.
    form->addSectionHeader(QStringLiteral("External calendars"));
    form->addWidget(hintLabel(QStringLiteral(
        "Subscribe to a published calendar — Google Calendar’s “Secret address in iCal format”, an iCloud “Public "
        "Calendar” link, or any webcal/https .ics. Its events can reserve this schedule’s time, appear for "
        "information only, or be imported as appointments. Read-only: nothing is written back.")));
    auto *list = new QWidget;
    // Holds the feed rows only, so renderFeeds can clear it while the button and the form below
    // survive.
    feedsLayout = vbox(6);
    list->setLayout(feedsLayout);
    form->addWidget(list);
    addFeedButton = makeButton(QStringLiteral("+ Add calendar"), [this] { showFeedForm(QVariantMap(), true); });
    form->addWidget(buttonRow({addFeedButton}, 6));

    feedForm = new QWidget;
    auto *layout = vbox(8);
    feedForm->setLayout(layout);
    feedNameEdit = new QLineEdit;
    feedNameEdit->setPlaceholderText(QStringLiteral("e.g. Brisko’s Google calendar"));
    layout->addWidget(labelledRow(QStringLiteral("Name"), feedNameEdit));
    feedUrlEdit = new QLineEdit;
    feedUrlEdit->setPlaceholderText(QStringLiteral("https://… or webcal://…"));
    layout->addWidget(labelledRow(QStringLiteral("Feed address"), feedUrlEdit));
    layout->addWidget(hintLabel(QStringLiteral(
        "Google Calendar: Settings → your calendar → “Secret address in iCal format”. iCloud: Calendar → share → "
        "“Public Calendar” link. The address is stored as a credential and never shown again in full.")));
    feedWebUrlEdit = new QLineEdit;
    feedWebUrlEdit->setPlaceholderText(QStringLiteral("Optional — e.g. https://calendar.google.com/"));
    layout->addWidget(labelledRow(QStringLiteral("Calendar link"), feedWebUrlEdit));
    layout->addWidget(hintLabel(QStringLiteral("Shown as “Open in Google Calendar / iCloud” on the events and on this card.")));
    // Position 0 reserves, 1 only shows and 2 imports; kModes and applyFeedModeRows rely on this
    // order.
    feedModeCombo = ApptFormView::makeComboBox({QStringLiteral("Reserve time — busy events block this schedule"),
                                                QStringLiteral("Show only — information, reserves nothing"),
                                                QStringLiteral("Import as appointments — real appointments, kept in sync")},
                                               0);
    layout->addWidget(labelledRow(QStringLiteral("Effect"), feedModeCombo));
    // Position 0 stands for "reserve_full" true and position 1 for false.
    feedBusyCombo = ApptFormView::makeComboBox(
        {QStringLiteral("Closes this schedule for the event"), QStringLiteral("Takes one slot")}, 0);
    feedBusyRow = labelledRow(QStringLiteral("A busy event"), feedBusyCombo);
    layout->addWidget(feedBusyRow);
    auto *allDay = new QWidget;
    auto *allDayLayout = vbox(2);
    allDay->setLayout(allDayLayout);
    // The box has no text of its own; the row's label names it.
    feedAllDayCheck = new QCheckBox;
    feedAllDayCheck->setChecked(true);
    allDayLayout->addWidget(feedAllDayCheck);
    allDayLayout->addWidget(hintLabel(QStringLiteral("On: an all-day event (vacation, out of office) counts for the whole day.")));
    feedAllDayRow = labelledRow(QStringLiteral("All-day events"), allDay);
    layout->addWidget(feedAllDayRow);
    feedDetailCombo = ApptFormView::makeComboBox({QStringLiteral("Show event titles"), QStringLiteral("Show as “Busy”")}, 0);
    layout->addWidget(labelledRow(QStringLiteral("Detail"), feedDetailCombo));
    // Keep these in step with kRefreshMinutes; position 1, every 15 minutes, is preselected.
    feedRefreshCombo = ApptFormView::makeComboBox({QStringLiteral("Every 5 minutes"), QStringLiteral("Every 15 minutes"),
                                                   QStringLiteral("Every 30 minutes"), QStringLiteral("Every hour")},
                                                  1);
    layout->addWidget(labelledRow(QStringLiteral("Refresh"), feedRefreshCombo));
    layout->addWidget(hintLabel(QStringLiteral(
        "Google and iCloud publish changes with a delay of minutes to hours; refreshing faster than that gains nothing.")));
    feedFormError = makeErrorLabel();
    layout->addWidget(feedFormError);
    // showFeedForm changes this text to "Save" when an existing feed is edited.
    feedSaveButton = makeButton(QStringLiteral("Add calendar"), [this] { saveFeedClicked(); });
    layout->addWidget(buttonRow({makeButton(QStringLiteral("Cancel"), [this] { closeFeedForm(); }), feedSaveButton}, 6));
    feedForm->hide();
    form->addWidget(feedForm);
    // The activated signal comes only from a choice by the user, not from setCurrentIndex, so code
    // that sets the mode has to call applyFeedModeRows itself.
    QObject::connect(feedModeCombo, &QComboBox::activated, q, [this] { applyFeedModeRows(); });
}

// Shows the rows that fit the mode: reserving has both, showing only has neither, importing has
// just the all-day row. A combo without a selection, index -1, is handled as reserving.
void ApptResourceSheetController::Private::applyFeedModeRows()
{
    const int mode = feedModeCombo->currentIndex();
    // Hiding a row does not reset it; saveFeedClicked still sends the value it holds.
    feedBusyRow->setVisible(mode <= 0);
    feedAllDayRow->setVisible(mode != 1);
    relayout();
}

// Fetches the feeds and redraws them; called again after a feed is saved, refreshed or removed.
void ApptResourceSheetController::Private::loadFeeds()
{
    const quint64 generation = ++feedsGeneration;
    AppointmentManager::instance()->fetchFeedsForResource(
        resourceId(), q, [this, generation](const QVariant &reply, const ApptError &) {
            if (generation != feedsGeneration)
                return; // a newer reload is out: its list is the current one
            // Accepts a bare list or a map with the list under "feeds"; a reply of any other type
            // empties the section.
            if (KTJson::isList(reply))
                feeds = reply.toList();
            else if (KTJson::isMap(reply))
                feeds = KTJson::listValue(reply.toMap(), QStringLiteral("feeds"));
            else
                feeds.clear();
            renderFeeds();
            form->scheduleMarkClean();
        });
}

// Picks the status line by priority: the last error, then "Not synced yet", then the time and
// event count. A feed that synced yesterday and failed today therefore shows the error.
QString ApptResourceSheetController::Private::feedStatusText(const QVariantMap &feed) const
{
    const QString error = apptResourceSheetMapString(feed, QStringLiteral("last_error"));
    if (!error.isEmpty())
        return QStringLiteral("Error: ") + error;
    const QString synced = apptResourceSheetMapString(feed, QStringLiteral("last_success_at"));
    if (synced.isEmpty())
        return QStringLiteral("Not synced yet");
    // Takes "event_count" first and "last_event_count" second; with neither, countText writes "0".
    QVariant count = feed.value(QStringLiteral("event_count"));
    if (KTJson::isNull(count))
        count = feed.value(QStringLiteral("last_event_count"));
    // The system's zone serves only until cached boot data with an auth part can supply its own.
    QTimeZone zone = QTimeZone::systemTimeZone();
    if (const auto boot = AppointmentManager::instance()->cachedBoot(); boot && boot->auth)
        zone = boot->auth->timeZone();
    return QStringLiteral("Synced %1 · %2 events").arg(apptFormatMonthDayTime(synced, zone), countText(count));
}

// Discards the rows and builds one for each feed: title, summary and status in a column, buttons
// to the right. It works from feeds and sends nothing.
void ApptResourceSheetController::Private::renderFeeds()
{
    ApptResourceSheetController::clearLayout(feedsLayout);
    if (feeds.isEmpty()) {
        feedsLayout->addWidget(hintLabel(QStringLiteral("No external calendars.")));
        relayout();
        return;
    }
    for (const QVariant &entry : std::as_const(feeds)) {
        if (!KTJson::isMap(entry))
            continue;
        const QVariantMap feed = entry.toMap();
        const qint64 id = KTJson::int64Value(feed, QStringLiteral("rid"), 0);
        const QString name = KTJson::stringValue(feed, QStringLiteral("name"), QStringLiteral("?"));
        const QString provider = apptCalendarProviderName(KTJson::stringValue(feed, QStringLiteral("provider")));
        // A feed without a mode is treated as reserving, the same default that showFeedForm
        // applies.
        QString mode = apptResourceSheetMapString(feed, QStringLiteral("mode"));
        if (mode.isEmpty())
            mode = QStringLiteral("RESERVE");

        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        auto *column = vbox(1);
        // The stretch of 1 gives the spare width to the texts and keeps the buttons at the right
        // edge.
        rowLayout->addLayout(column, 1);
        rowLayout->addSpacing(6);

        // Rich text for the tags' styles; the service's texts in it are escaped.
        QString titleHtml = QStringLiteral("<span style=\"font-size:12px; font-weight:500; color:%1;\">%2</span>")
                                .arg(colorName(apptColor(ApptColorRole::PrimaryText)), name.toHtmlEscaped());
        // Rich text collapses ordinary spaces, so the gap between the tags is made of non-breaking
        // ones.
        titleHtml += QStringLiteral("&nbsp;&nbsp;<span style=\"font-size:10px; font-weight:600; color:%1;\">%2</span>")
                         .arg(colorName(apptColor(ApptColorRole::Accent)), provider.toHtmlEscaped());
        // A feed without an "active" value is tagged as paused too.
        if (!KTJson::boolValue(feed, QStringLiteral("active"), false))
            titleHtml += QStringLiteral("&nbsp;&nbsp;<span style=\"font-size:10px; font-weight:600; color:%1;\">Paused</span>")
                             .arg(colorName(apptResourceSheetWarningOrange()));
        auto *title = new QLabel(titleHtml);
        title->setTextFormat(Qt::RichText);
        title->setProperty("apptFeedTitle", true);
        title->setWordWrap(true); // a long name wraps instead of widening the form
        column->addWidget(title);

        // A mode that matches none of the three below is shown by its raw text.
        QString modeLabel = mode;
        if (mode == QLatin1String("RESERVE"))
            modeLabel = QStringLiteral("Reserves time");
        else if (mode == QLatin1String("SHOW"))
            modeLabel = QStringLiteral("Shows only");
        else if (mode == QLatin1String("IMPORT"))
            modeLabel = QStringLiteral("Imports as appointments");
        // Filled for reserving feeds alone; for the other modes it stays empty and the summary
        // runs on without a gap.
        QString suffix;
        if (mode == QLatin1String("RESERVE"))
            suffix = KTJson::boolValue(feed, QStringLiteral("reserve_full"), false) ? QStringLiteral(" (closes the schedule)")
                                                                                    : QStringLiteral(" (one slot)");
        const QVariant refresh = feed.value(QStringLiteral("refresh_minutes"));
        // Reads for example "Reserves time (one slot) · shown as Busy · every 30 min". The texts
        // go into one arg call, which replaces the markers in a single pass, so a percent sign in
        // a raw mode name is not taken for a marker.
        auto *summary = new ApptLabel(
            QStringLiteral("%1%2 · %3 · every %4 min")
                .arg(modeLabel, suffix,
                     KTJson::boolValue(feed, QStringLiteral("show_details"), false) ? QStringLiteral("titles shown")
                                                                                    : QStringLiteral("shown as Busy"),
                     KTJson::isNull(refresh) ? QStringLiteral("15") : ApptFormView::variantText(refresh)),
            10.5, 400, ApptColorRole::SecondaryText, nullptr);
        summary->setMinimumWidth(40); // elided, not widening the form
        column->addWidget(summary, 0, Qt::AlignLeft);
        // Tests the same field that feedStatusText looks at first, so the red colour and the
        // "Error:" text appear together.
        const bool failing = !apptResourceSheetMapString(feed, QStringLiteral("last_error")).isEmpty();
        auto *status = new ApptLabel(feedStatusText(feed), 10.5, 400,
                                     failing ? ApptColorRole::Red : ApptColorRole::SecondaryText, nullptr);
        status->setMaximumWidth(260);
        status->setMinimumWidth(40);
        column->addWidget(status, 0, Qt::AlignLeft);
        column->addStretch(1); // the texts stay at the top of a taller row

        const QString webUrl = apptResourceSheetMapString(feed, QStringLiteral("web_url"));
        // Without a calendar link the row has no "Open" button.
        if (!webUrl.isEmpty()) {
            // Only an http or https page with a host is handed to the desktop.
            QPushButton *open = makeButton(QStringLiteral("Open"), [webUrl] {
                apptOpenWebAddress(webUrl, QStringLiteral("[ApptResourceSheet]"));
            });
            open->setToolTip(QStringLiteral("Open the calendar in %1").arg(provider));
            rowLayout->addWidget(open, 0, Qt::AlignTop);
        }
        // Created without an action because its handler needs the button's own pointer, known only
        // after this call. The button is also the context of the connection, which therefore ends
        // with it when the rows are rebuilt.
        QPushButton *refreshButton = makeButton(QStringLiteral("Refresh"), nullptr);
        QObject::connect(refreshButton, &QPushButton::clicked, refreshButton,
                         [this, refreshButton, id] { refreshFeedClicked(refreshButton, id); });
        rowLayout->addWidget(refreshButton, 0, Qt::AlignTop);
        // Looks the feed up by id at the moment of the click, so the form gets the entry now in
        // feeds. If it is no longer there, nothing opens.
        QPushButton *edit = makeButton(QStringLiteral("Edit"), [this, id] {
            for (const QVariant &f : std::as_const(feeds))
                if (KTJson::isMap(f) && KTJson::int64Value(f.toMap(), QStringLiteral("rid"), 0) == id) {
                    showFeedForm(f.toMap(), false);
                    return;
                }
        });
        rowLayout->addWidget(edit, 0, Qt::AlignTop);
        QPushButton *remove = makeButton(QStringLiteral("✕"), [this, id] { removeFeedClicked(id); });
        apptSetButtonColorRole(remove, ApptColorRole::Red);
        remove->setToolTip(QStringLiteral("Remove this calendar"));
        rowLayout->addWidget(remove, 0, Qt::AlignTop);
        feedsLayout->addWidget(row);
    }
    relayout();
}

// Opens the shared form for a new feed or an existing one. Each field is set in both cases, or
// values from the previous use would show through.
void ApptResourceSheetController::Private::showFeedForm(const QVariantMap &feed, bool isNewFeed)
{
    editingFeed = feed;
    editingExistingFeed = !isNewFeed;
    feedNameEdit->setText(isNewFeed ? QString() : KTJson::stringValue(feed, QStringLiteral("name")));
    // The stored address is not put in the field. When editing, only its masked form appears, as
    // the placeholder, and a field left blank means keep it.
    feedUrlEdit->clear();
    if (isNewFeed) {
        feedUrlEdit->setPlaceholderText(QStringLiteral("https://… or webcal://…"));
    } else {
        QString masked = apptResourceSheetMapString(feed, QStringLiteral("feed_url_masked"));
        if (masked.isEmpty())
            masked = QStringLiteral("the current address");
        feedUrlEdit->setPlaceholderText(QStringLiteral("Leave blank to keep %1").arg(masked));
    }
    feedWebUrlEdit->setText(isNewFeed ? QString() : apptResourceSheetMapString(feed, QStringLiteral("web_url")));
    const QString mode = apptResourceSheetMapString(feed, QStringLiteral("mode"));
    // The reverse of kModes; a missing or unknown mode selects position 0, reserving.
    feedModeCombo->setCurrentIndex(mode == QLatin1String("SHOW") ? 1 : mode == QLatin1String("IMPORT") ? 2 : 0);
    if (isNewFeed) {
        feedBusyCombo->setCurrentIndex(0);
        feedAllDayCheck->setChecked(true);
        feedDetailCombo->setCurrentIndex(0);
        feedRefreshCombo->setCurrentIndex(1);
    } else {
        // Position 0 is the "true" entry here and in the detail combo below, hence true giving 0
        // and false giving 1.
        feedBusyCombo->setCurrentIndex(KTJson::boolValue(feed, QStringLiteral("reserve_full"), false) ? 0 : 1);
        feedAllDayCheck->setChecked(KTJson::boolValue(feed, QStringLiteral("include_all_day"), false));
        feedDetailCombo->setCurrentIndex(KTJson::boolValue(feed, QStringLiteral("show_details"), false) ? 0 : 1);
        // A stored 30 is found at position 2. An interval not on the list, such as 45, gives -1
        // and selects position 1, 15 minutes.
        const int index = kRefreshMinutes.indexOf(int(KTJson::int64Value(feed, QStringLiteral("refresh_minutes"), 0)));
        feedRefreshCombo->setCurrentIndex(index >= 0 ? index : 1);
    }
    feedSaveButton->setText(isNewFeed ? QStringLiteral("Add calendar") : QStringLiteral("Save"));
    // The width is fixed, so it has to be worked out again for the new text: the text's width plus
    // 20, but at least 40. A text 15 wide gives 40, one 70 wide gives 90.
    feedSaveButton->setFixedWidth(
        qMax(40, int(apptTextWidth(feedSaveButton->text(), feedSaveButton->font())) + 20));
    feedFormError->hide();
    // Setting the combo's index above did not trigger this, so the rows are matched to the mode
    // here.
    applyFeedModeRows();
    feedForm->show();
    addFeedButton->hide();
    relayout();
    feedNameEdit->setFocus();
}

// Hides the form and forgets the edited feed, so its id cannot linger into a later add.
void ApptResourceSheetController::Private::closeFeedForm()
{
    feedForm->hide();
    addFeedButton->show();
    editingFeed.clear();
    editingExistingFeed = false;
    relayout();
}

// Validates the form, builds one body for both cases and sends it as an add or an update. The
// shared reply handler reports the first sync, closes the form and reloads the list.
void ApptResourceSheetController::Private::saveFeedClicked()
{
    feedFormError->hide();
    const QString name = feedNameEdit->text().trimmed();
    const QString address = feedUrlEdit->text().trimmed();
    const QString webUrl = feedWebUrlEdit->text().trimmed();
    if (name.isEmpty()) {
        setErrorLine(feedFormError, QStringLiteral("Name required"));
        return;
    }
    // Only a new feed needs an address; for an existing one, blank keeps the stored address.
    if (!editingExistingFeed && address.isEmpty()) {
        setErrorLine(feedFormError, QStringLiteral("Feed address required"));
        return;
    }
    QVariantMap body;
    body.insert(QStringLiteral("name"), name);
    // An emptied link is sent as an explicit null, whereas a blank address is left out of the body
    // altogether.
    body.insert(QStringLiteral("web_url"), webUrl.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(webUrl));
    // The bounds keep an index of -1, a combo without a selection, from reaching at(), which
    // requires a valid position.
    body.insert(QStringLiteral("mode"), kModes.at(qBound(0, feedModeCombo->currentIndex(), 2)));
    body.insert(QStringLiteral("reserve_full"), feedBusyCombo->currentIndex() == 0);
    body.insert(QStringLiteral("include_all_day"), feedAllDayCheck->isChecked());
    body.insert(QStringLiteral("show_details"), feedDetailCombo->currentIndex() == 0);
    body.insert(QStringLiteral("refresh_minutes"), kRefreshMinutes.at(qBound(0, feedRefreshCombo->currentIndex(), 3)));
    if (!address.isEmpty())
        body.insert(QStringLiteral("feed_url"), address);
    // Blocks a second click until the reply, which could otherwise add the same calendar twice.
    feedSaveButton->setEnabled(false);
    // Copied for the reply handler, because closing the form meanwhile resets editingExistingFeed
    // and the message would say "added" for an update.
    const bool adding = !editingExistingFeed;
    auto done = [this, adding](const QVariant &reply, const ApptError &error) {
        // Enabled again before the error check, so a refused save can be corrected and sent once
        // more.
        feedSaveButton->setEnabled(true);
        if (error.isError) {
            setErrorLine(feedFormError, error.text(QStringLiteral("Could not save")));
            return;
        }
        // Saving and the first sync are separate results. A reply whose "refreshed" map holds 12
        // "events" gives "Calendar added · 12 events"; an "error" in that map gives the sync
        // warning; without the map there is no message.
        const QVariant refreshed = replyMap(reply).value(QStringLiteral("refreshed"));
        const QVariantMap sync = replyMap(refreshed);
        const QString syncError = KTJson::stringValue(sync, QStringLiteral("error"));
        if (!syncError.isEmpty())
            showMessage(QStringLiteral("Saved, but the first sync failed: ") + syncError);
        else if (KTJson::isMap(refreshed))
            showMessage(QStringLiteral("Calendar %1 · %2 events")
                            .arg(adding ? QStringLiteral("added") : QStringLiteral("saved"),
                                 countText(sync.value(QStringLiteral("events")))));
        // Reached after a failed first sync as well, since the feed itself was saved by then.
        closeFeedForm();
        loadFeeds();
    };
    // An add is addressed to the schedule, an update to the feed's own "rid".
    if (adding)
        AppointmentManager::instance()->addFeedToResource(resourceId(), body, q, done);
    else
        AppointmentManager::instance()->updateResourceFeed(
            KTJson::int64Value(editingFeed, QStringLiteral("rid"), 0), body, q, done);
}

// Asks for a sync now, reports its outcome and reloads the rows. The button stays disabled while
// the request is out.
void ApptResourceSheetController::Private::refreshFeedClicked(QPushButton *button, qint64 feedId)
{
    // A reload can rebuild the rows and delete this button before the reply; the guarded pointer
    // is then null and skipped.
    QPointer<QPushButton> guard(button);
    button->setEnabled(false);
    AppointmentManager::instance()->refreshResourceFeed(
        feedId, q, [this, guard](const QVariant &reply, const ApptError &error) {
            if (guard)
                guard->setEnabled(true);
            // The request itself failed, so there is no sync result to report and the rows are
            // left alone. An "error" inside a successful reply is a failed sync and is handled
            // further down.
            if (error.isError) {
                showError(error, QStringLiteral("Couldn't refresh"));
                return;
            }
            const QVariantMap map = replyMap(reply);
            const QString syncError = KTJson::stringValue(map, QStringLiteral("error"));
            // A count of 3 adds " (3 changed)" to the message; 0 or a missing value adds nothing.
            const qint64 changed = KTJson::int64Value(map, QStringLiteral("changed"), 0);
            if (!syncError.isEmpty())
                showMessage(QStringLiteral("Refresh failed: ") + syncError);
            else
                showMessage(QStringLiteral("Refreshed · %1 events%2")
                                .arg(countText(map.value(QStringLiteral("events"))),
                                     changed != 0 ? QStringLiteral(" (%1 changed)").arg(changed) : QString()));
            // Runs after a failed sync too, so the row's status line is drawn from freshly fetched
            // data.
            loadFeeds();
        });
}

// Finds the feed for its name and mode, asks the user, and deletes only after "Remove".
void ApptResourceSheetController::Private::removeFeedClicked(qint64 feedId)
{
    QVariantMap feed;
    for (const QVariant &f : std::as_const(feeds))
        if (KTJson::isMap(f) && KTJson::int64Value(f.toMap(), QStringLiteral("rid"), 0) == feedId) {
            feed = f.toMap();
            break;
        }
    // An empty map means the id was not found, perhaps because a reload replaced the list; no
    // question is asked then.
    if (feed.isEmpty())
        return;
    // Decides whether the question also mentions the imported appointments.
    const bool imports = KTJson::stringValue(feed, QStringLiteral("mode")) == QLatin1String("IMPORT");
    // The alert's answer may come after the sheet is gone; the handler tests this guard before it
    // touches any member.
    QPointer<ApptResourceSheetController> guard(q);
    // Return presses "Cancel": removing an importing feed cancels its appointments.
    apptShowAlert(
        q, QStringLiteral("Remove the calendar “%1”?").arg(KTJson::stringValue(feed, QStringLiteral("name"))),
        QStringLiteral("Its events disappear from this schedule%1.")
            .arg(imports ? QStringLiteral(" and the appointments it imported are cancelled") : QString()),
        {QStringLiteral("Remove"), QStringLiteral("Cancel")},
        [this, guard, feedId](int answer) {
            // The answer is the position in the button list: 0 is "Remove", 1 is "Cancel".
            // Anything but 0 leaves the feed alone.
            if (!guard || answer != 0)
                return;
            AppointmentManager::instance()->deleteResourceFeed(feedId, q, [this](const QVariant &, const ApptError &error) {
                if (error.isError) {
                    showError(error, QStringLiteral("Couldn't remove"));
                    return;
                }
                // The row disappears through this reload, so after a failed removal it stays where
                // it was.
                loadFeeds();
            });
        },
        nullptr, 1);
}
