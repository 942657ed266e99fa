// The compose panel: searching people through the chat service, collecting them as tags, choosing a
// caller ID, and creating the conversation, channel or notification list they were chosen for.
#include "ChatViewController.h"

#include "ChatElidedLabel.h"
#include "ChatFillWidget.h"
#include "ChatMessageLayout.h"
#include "ChatTagFlowWidget.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTJson.h"
#include "KTLoginManager.h"
#include "KTSocketIOClient.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Runs the dialog that finds people, either to start something new or to add one person to the
// open conversation. isAddingParticipant chooses between the two and must be set before the panel
// is built. Typing restarts a timer, which sends a search whose answer fills composeResults, index
// for index with the list rows. Clicked results become entries of selectedParticipants, from which
// tags, caller ID row and hint follow. Starting copies what it needs, closes the dialog, which
// clears the shared state, and then emits the event; a successful reply stores the uuid to select
// and requests the list.
const QString kTitleFailed = QStringLiteral("Failed to create conversation");
// Used both when an ack stays empty and when there is no connection to send on.
const QString kNoAnswer = QStringLiteral("The server did not respond. Please check your connection and try again.");
const QString kChatHint = QStringLiteral("Who do you want to chat with?");

// Users and groups of the service count as members; any other type is drawn as a phone entry in
// the result list.
bool isMemberResult(const QVariantMap &result)
{
    const QString type = chatVariantString(result.value(QStringLiteral("type")));
    return type == QLatin1String("keltrano_user") || type == QLatin1String("keltrano_group");
}

// Adds the sign only where it is missing, so "sales" and "@sales" both give "@sales". An empty
// handle would become a bare "@", which is why callers test for empty first.
QString withAt(const QString &handle)
{
    return handle.startsWith(QLatin1Char('@')) ? handle : QLatin1Char('@') + handle;
}

} // namespace

void ChatViewController::newConversationButtonPressed()
{
    qInfo().noquote() << "[ChatViewController] New conversation button pressed";
    // Set before the panel is shown, because setupComposePanel decides from it which widgets to
    // create.
    isAddingParticipant = false;
    showComposePanel();
}

void ChatViewController::showAddParticipantPanel()
{
    if (!selectedConversation)
        return;
    isAddingParticipant = true;
    showComposePanel();
}

void ChatViewController::showComposePanel()
{
    // reject() emits finished at once, so the handler connected below clears the old dialog's
    // pointers before setupComposePanel assigns new ones. In the other order it would find a new
    // dialog and skip the cleanup.
    if (composeDialog)
        composeDialog->reject();
    setupComposePanel();
    QDialog *dialog = composeDialog;
    // Compares its own dialog with the current one, so that a dialog already replaced cannot wipe
    // the state of its successor.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (composeDialog != dialog)
            return;
        if (composeSearchTimer)
            composeSearchTimer->stop();
        // Makes any answer still on its way outdated, so it cannot fill a panel opened later.
        ++composeSearchGeneration;
        composeResults.clear();
        selectedParticipants.clear();
        // These widgets are children of the dialog and are destroyed with it. Other methods test
        // the pointers for null to learn whether the panel, or that part of it, exists. The timer
        // belongs to the controller and stays.
        composeSearchField = nullptr;
        composeResultsList = nullptr;
        composeStartButton = nullptr;
        composeModeChooser = nullptr;
        composeTitleField = nullptr;
        participantTagsWidget = nullptr;
        callerIdRow = nullptr;
        callerIdChooser = nullptr;
        composeHintLabel = nullptr;
        composeDialog = nullptr;
    });
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns immediately, unlike exec(), so everything after this point is driven by
    // signals.
    dialog->open();
    composeSearchField->setFocus(Qt::OtherFocusReason);
}

// Builds the widgets for the current mode and connects them. In add mode the tags, caller ID row,
// hint, title field and mode chooser are not created and their pointers stay null, so code that
// uses them has to allow for that.
void ChatViewController::setupComposePanel()
{
    // With the controller not visible the dialog gets no parent and stands as a window of its own.
    auto *dialog = new QDialog(isVisible() ? this : nullptr);
    // The dialog deletes itself after closing. Whatever is needed from its widgets must be read
    // before accept() or reject().
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(400);
    dialog->resize(400, isAddingParticipant ? 300 : 436);
    dialog->setWindowTitle(isAddingParticipant ? QStringLiteral("Add Participant") : QStringLiteral("New Chat"));
    composeDialog = dialog;

    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(8);

    if (!isAddingParticipant) {
        selectedParticipants.clear();
        participantTagsWidget = new ChatTagFlowWidget(dialog);
        participantTagsWidget->hide();
        // The tag's index is also the index in selectedParticipants, because
        // refreshParticipantTags makes exactly one label per entry.
        participantTagsWidget->removeHandler = [this](int index) { removeSelectedParticipant(index); };
        column->addWidget(participantTagsWidget);

        callerIdRow = new QWidget(dialog);
        auto *row = new QHBoxLayout(callerIdRow);
        row->setContentsMargins(0, 0, 0, 0);
        auto *label = new ChatElidedLabel(callerIdRow);
        label->setText(QStringLiteral("Caller ID:"));
        label->setFont(chatFont(12, 400));
        label->setColorRole(ChatElidedLabel::Secondary);
        label->setFixedWidth(64);
        row->addWidget(label);
        callerIdChooser = new QComboBox(callerIdRow);
        callerIdChooser->setFont(chatFont(13, 400));
        row->addWidget(callerIdChooser, 1);
        // Stays hidden until a text-message recipient is chosen; see updateCallerIdVisibility.
        callerIdRow->hide();
        column->addWidget(callerIdRow);
        populateCallerIdChooser();

        composeHintLabel = new QLabel(kChatHint, dialog);
        composeHintLabel->setTextFormat(Qt::PlainText);
        composeHintLabel->setFont(chatFont(14, 700));
        composeHintLabel->setWordWrap(true);
        column->addWidget(composeHintLabel);
    }

    composeSearchField = new QLineEdit(dialog);
    composeSearchField->setPlaceholderText(QStringLiteral("Name, phone number, or @handle"));
    composeSearchField->setFont(chatFont(13, 400));
    composeSearchField->setClearButtonEnabled(true);
    column->addWidget(composeSearchField);

    composeResultsList = new QListWidget(dialog);
    composeResultsList->setSelectionMode(QAbstractItemView::SingleSelection);
    column->addWidget(composeResultsList, 1);

    if (!isAddingParticipant) {
        composeTitleField = new QLineEdit(dialog);
        composeTitleField->setPlaceholderText(QStringLiteral("Channel title"));
        composeTitleField->setFont(chatFont(13, 400));
        composeTitleField->hide();
        column->addWidget(composeTitleField);
        // Matches the first entry of the mode chooser. composeModeChanged does not run for that
        // initial choice, as its signal is connected only further down.
        composeIsChannel = false;
        composeMode = 0;
    }

    auto *buttons = new QHBoxLayout;
    if (!isAddingParticipant) {
        composeModeChooser = new QComboBox(dialog);
        // The order is fixed: composeModeChanged and composeStartChat work with the index, 0 for a
        // chat, 1 for a channel and 2 for notifications.
        composeModeChooser->addItems({QStringLiteral("Chat"), QStringLiteral("Channel"), QStringLiteral("Notifications")});
        composeModeChooser->setFont(chatFont(12, 400));
        composeModeChooser->setFixedWidth(150);
        buttons->addWidget(composeModeChooser);
    }
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setMinimumWidth(90);
    // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take over the
    // Enter key from the start button.
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    composeStartButton = new QPushButton(isAddingParticipant ? QStringLiteral("Add") : QStringLiteral("Start Chat"), dialog);
    composeStartButton->setMinimumWidth(90);
    composeStartButton->setDefault(true);
    // Disabled until there is something to act on; the updateStartButton methods and the list's
    // signals turn it on.
    composeStartButton->setEnabled(false);
    buttons->addWidget(composeStartButton);
    column->addLayout(buttons);

    // Created once and kept across dialogs. Connecting it again for each panel would run the
    // search several times per timeout.
    if (!composeSearchTimer) {
        composeSearchTimer = new QTimer(this);
        composeSearchTimer->setSingleShot(true);
        connect(composeSearchTimer, &QTimer::timeout, this, &ChatViewController::composePerformSearch);
    }
    // Set for every panel rather than once at creation, so a changed scale takes effect.
    composeSearchTimer->setInterval(scaledMs(300));
    composeResults.clear();

    connect(composeSearchField, &QLineEdit::textChanged, this, [this] {
        // Whatever is on its way answers an older text now.
        ++composeSearchGeneration;
        // Starting a running timer begins its wait anew, so letters typed faster than the interval
        // lead to a single search after the last one.
        composeSearchTimer->start();
    });
    connect(composeResultsList, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const int row = composeResultsList->row(item);
        if (row < 0 || row >= composeResults.size())
            return;
        // In add mode a click only selects the row; the Add button or a double-click confirms it.
        if (isAddingParticipant) {
            updateComposeStartButton();
            return;
        }
        // The list is rebuilt by the choice: leave the view's click handling first.
        const QVariantMap result = composeResults.at(row).toMap();
        // The zero timer fires after the click handling has returned, and by then the dialog may
        // be closed or replaced. QPointer turns null on deletion, whereas a raw pointer could
        // match a new dialog at the same address.
        QPointer<QDialog> dialog = composeDialog;
        QTimer::singleShot(0, this, [this, dialog, result] {
            if (dialog && dialog == composeDialog)
                selectComposeResult(result);
        });
    });
    connect(composeResultsList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        if (!composeDialog || !isAddingParticipant)
            return;
        const int row = composeResultsList->row(item);
        if (row < 0 || row >= composeResults.size())
            return;
        // Copied before accept(), because the finished handler empties composeResults.
        const QVariantMap result = composeResults.at(row).toMap();
        composeDialog->accept();
        addParticipantFromResult(result);
    });
    // The rows are custom widgets, which the view does not recolour when it highlights them, so
    // icons and labels are switched by hand for every row on each change.
    connect(composeResultsList, &QListWidget::itemSelectionChanged, this, [this] {
        for (int i = 0; i < composeResultsList->count(); ++i) {
            QListWidgetItem *item = composeResultsList->item(i);
            QWidget *rowWidget = composeResultsList->itemWidget(item);
            auto *icon = rowWidget ? rowWidget->findChild<QLabel *>(QStringLiteral("composeRowIcon")) : nullptr;
            // Both pixmaps were prepared by rebuildComposeResultRows and stored as properties on
            // the icon, so nothing is rendered again here.
            if (icon)
                icon->setPixmap(icon->property(item->isSelected() ? "selectedPixmap" : "normalPixmap").value<QPixmap>());
            if (!rowWidget)
                continue;
            const QColor selectedText = composeResultsList->palette().color(QPalette::HighlightedText);
            // Relies on the order in which the labels were created: index 0 is the title, index 1
            // the subtitle if the row has one.
            const auto labels = rowWidget->findChildren<ChatElidedLabel *>();
            for (int j = 0; j < labels.size(); ++j) {
                if (item->isSelected()) {
                    // The title is fully opaque, while the subtitle gets 200 of 255, about 78
                    // percent, to stay secondary on the highlight.
                    const int alpha = j == 0 ? 255 : 200;
                    labels.at(j)->setCustomColor([selectedText, alpha] {
                        QColor c = selectedText;
                        c.setAlpha(alpha);
                        return c;
                    });
                    labels.at(j)->setColorRole(ChatElidedLabel::Custom);
                } else {
                    labels.at(j)->setColorRole(j == 0 ? ChatElidedLabel::Primary : ChatElidedLabel::Secondary);
                }
            }
        }
    });
    // A row of -1 means that nothing is current, for example after the list was cleared, and
    // disables Add.
    connect(composeResultsList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (isAddingParticipant && composeStartButton)
            composeStartButton->setEnabled(row >= 0);
    });
    // Title field and mode chooser exist only when something new is created, hence the null
    // checks.
    if (composeTitleField)
        connect(composeTitleField, &QLineEdit::textChanged, this, &ChatViewController::updateStartButtonForTitle);
    if (composeModeChooser)
        connect(composeModeChooser, &QComboBox::currentIndexChanged, this, &ChatViewController::composeModeChanged);
    // Cancel goes through reject(), so it ends in the same finished handler as every other way of
    // closing.
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(composeStartButton, &QPushButton::clicked, this, &ChatViewController::composeStartChat);
}

// Runs when the typing pause is over. It sends the query and lets the ack fill the list, or clears
// the list at once if the text is too short.
void ChatViewController::composePerformSearch()
{
    if (!composeDialog)
        return;
    const QString query = composeSearchField->text().trimmed();
    // Counted after trimming, so a letter followed by a space is still one character. The
    // generation is raised here too, so the answer to a longer, earlier text cannot refill the
    // emptied list.
    if (query.size() < 2) {
        ++composeSearchGeneration;
        composeResults.clear();
        rebuildComposeResultRows();
        updateComposeStartButton();
        return;
    }
    if (!socketClient)
        return;
    // The lambda keeps this number and compares it when the answer comes; any edit, choice or
    // closing in between has raised the counter.
    const quint64 generation = ++composeSearchGeneration;
    const QVariantMap data{{QStringLiteral("number"), query},
                           {QStringLiteral("new"), true},
                           {QStringLiteral("fk_user"), currentUserId}};
    emitEvent(
        QStringLiteral("auto_complete"), data,
        [this, generation](const QVariantList &args) {
            // Only the answer to the text now in the field fills the list: Enter must never add
            // someone found for an earlier text.
            if (!composeDialog || generation != composeSearchGeneration)
                return;
            composeResults = chatAutoCompleteRows(args);
            rebuildComposeResultRows();
            if (isAddingParticipant) {
                // The first hit is preselected, so Enter adds it without touching the list.
                if (!composeResults.isEmpty())
                    composeResultsList->setCurrentRow(0);
                composeStartButton->setEnabled(!composeResults.isEmpty());
            }
            qInfo().noquote() << "[ChatViewController] auto_complete returned " + QString::number(composeResults.size())
                    + " results";
        },
        10);
}

// Rebuilds the list from composeResults alone. It has to be called after every change to them, as
// the click handlers use a row number as an index into composeResults.
void ChatViewController::rebuildComposeResultRows()
{
    if (!composeResultsList)
        return;
    // clear() also deletes the widgets set on the old rows, so no pointer to them may be kept.
    composeResultsList->clear();
    const bool dark = KTAppearance::instance()->isDark();
    for (const QVariant &value : std::as_const(composeResults)) {
        const QVariantMap result = value.toMap();
        const bool member = isMemberResult(result);
        // Giving the list as parent appends the item, which keeps the rows in the order of
        // composeResults.
        auto *item = new QListWidgetItem(composeResultsList);
        // The view does not take an item's height from its widget, so it is given here.
        item->setSizeHint(QSize(0, 36));
        auto *rowWidget = new QWidget;
        auto *row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(8, 2, 8, 2);
        row->setSpacing(8);
        auto *icon = new QLabel(rowWidget);
        icon->setObjectName(QStringLiteral("composeRowIcon"));
        icon->setFixedSize(24, 24);
        const QColor tint = member ? (dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF))
                                   : (dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59));
        const QString symbol = member ? QStringLiteral("person.circle.fill") : QStringLiteral("phone.circle.fill");
        icon->setPixmap(KTImages::symbolPixmap(symbol, 24, tint));
        // The selected row is drawn in the accent colour, which would swallow a blue symbol.
        icon->setProperty("normalPixmap", KTImages::symbolPixmap(symbol, 24, tint));
        icon->setProperty("selectedPixmap",
                          KTImages::symbolPixmap(symbol, 24, composeResultsList->palette().color(QPalette::HighlightedText)));
        row->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *title = new ChatElidedLabel(rowWidget);
        title->setFont(chatFont(13, 500));
        title->setText(chatResultDisplayName(result));
        texts->addWidget(title);
        QString subtitle;
        // A member shows its handle, or system_name when there is none; anyone else shows the
        // formatted phone number. If that yields nothing, no second label is created and the row
        // has the title alone.
        if (member) {
            subtitle = chatVariantString(result.value(QStringLiteral("handle")));
            if (subtitle.isEmpty())
                subtitle = chatVariantString(result.value(QStringLiteral("system_name")));
            if (!subtitle.isEmpty())
                subtitle = withAt(subtitle);
        } else {
            const QString phone = chatVariantString(result.value(QStringLiteral("outside_phone")));
            if (!phone.isEmpty())
                subtitle = formatChatPhoneNumber(phone);
        }
        if (!subtitle.isEmpty()) {
            auto *sub = new ChatElidedLabel(rowWidget);
            sub->setFont(chatFont(11, 400));
            sub->setColorRole(ChatElidedLabel::Secondary);
            sub->setText(subtitle);
            texts->addWidget(sub);
        }
        row->addLayout(texts, 1);
        // The list takes ownership of the widget, which is why it was created without a parent.
        composeResultsList->setItemWidget(item, rowWidget);
    }
}

// Turns a clicked result into an entry of selectedParticipants, unless the mode does not allow it
// or it is already there, then resets the search for the next person.
void ChatViewController::selectComposeResult(const QVariantMap &result)
{
    if (!composeDialog)
        return;
    const QString type = chatVariantString(result.value(QStringLiteral("type")));
    const QString handle = chatVariantString(result.value(QStringLiteral("handle")));
    const bool sms = type == QLatin1String("sms");
    // Channels and notification lists are made up of handles, so text-only entries are refused
    // with a hint. dropNonMemberSelections applies the same test to people chosen before the mode
    // was switched.
    if (composeIsChannel && (sms || handle.isEmpty())) {
        beep();
        composeHintLabel->setText(QStringLiteral("%1 need Keltrano members — that entry has no handle (text-only).")
                                      .arg(composeMode == 2 ? QStringLiteral("Notifications") : QStringLiteral("Channels")));
        return;
    }
    // Takes user_id, then id, then 0. Zero stands for no usable id and is left out of the
    // comparison below.
    const QVariant userIdValue = chatFirstPresentValue(result, QStringLiteral("user_id"), QStringLiteral("id"), 0);
    const qint64 id = KTJson::toInt64(userIdValue, 0);
    const QString phone = chatVariantString(result.value(QStringLiteral("outside_phone")));
    // The same person is recognised by id or by phone. Two entries with id 0 and different numbers
    // are both kept, while a second one with the same number is refused; without the zero test the
    // first pair would count as duplicates.
    for (const QVariant &value : std::as_const(selectedParticipants)) {
        const QVariantMap entry = value.toMap();
        if (id != 0 && id == KTJson::toInt64(entry.value(QStringLiteral("user_id")), 0)) {
            qInfo().noquote() << "[ChatViewController] Participant already selected (user_id=" + QString::number(id) + ")";
            return;
        }
        if (!phone.isEmpty() && phone == chatVariantString(entry.value(QStringLiteral("outside_phone")))) {
            qInfo().noquote() << "[ChatViewController] Participant already selected (phone=" + phone + ")";
            return;
        }
    }
    const QString title = chatResultDisplayName(result);
    QString display = title;
    // A text recipient is shown with the number, a member with the handle, and an entry that has
    // neither with the name alone.
    if (sms && !phone.isEmpty())
        display = QStringLiteral("%1 %2").arg(title, formatChatPhoneNumber(phone));
    else if (!handle.isEmpty() && !sms)
        display = QStringLiteral("%1 %2").arg(title, withAt(handle));

    // An explicit null, so that the keys below are present in the payload with no value instead of
    // being absent or holding an empty text.
    const QVariant null = QVariant::fromValue(nullptr);
    // Apart from _display_name, which is only for the tags, this map is what
    // createConversationWithParticipants later sends as a recipient.
    selectedParticipants << QVariantMap{
        {QStringLiteral("user_id"), userIdValue},
        {QStringLiteral("id"), chatFirstPresentValue(result, QStringLiteral("id"), QStringLiteral("user_id"), 0)},
        {QStringLiteral("system_name"),
         result.contains(QStringLiteral("system_name")) ? result.value(QStringLiteral("system_name")) : null},
        {QStringLiteral("type"), type},
        {QStringLiteral("handle"), handle},
        {QStringLiteral("outside_phone"), phone.isEmpty() ? null : QVariant(phone)},
        {QStringLiteral("parent_id"), null},
        {QStringLiteral("_display_name"), display},
    };
    qInfo().noquote() << "[ChatViewController] Added participant '" + display + "' (type=" + type + "), total="
            + QString::number(selectedParticipants.size());
    // Signals are blocked so that clearing the field does not start another search through
    // textChanged. What that handler would have outdated is therefore dealt with by hand: the
    // generation is raised and the timer stopped.
    composeSearchField->blockSignals(true);
    composeSearchField->clear();
    composeSearchField->blockSignals(false);
    ++composeSearchGeneration;
    composeSearchTimer->stop();
    composeResults.clear();
    rebuildComposeResultRows();
    // These four derive their state from selectedParticipants, so they have to follow the append.
    refreshParticipantTags();
    updateCallerIdVisibility();
    updateComposeStartButton();
    updateComposeHint();
}

void ChatViewController::removeSelectedParticipant(int index)
{
    if (index < 0 || index >= selectedParticipants.size())
        return;
    qInfo().noquote() << "[ChatViewController] Removed participant '"
            + chatVariantString(selectedParticipants.at(index).toMap().value(QStringLiteral("_display_name"))) + "'";
    // Entries behind the removed one move up by one. The tags are rebuilt right away so that their
    // indexes agree with the list again.
    selectedParticipants.removeAt(index);
    refreshParticipantTags();
    updateCallerIdVisibility();
    updateComposeStartButton();
    updateComposeHint();
}

void ChatViewController::refreshParticipantTags()
{
    if (!participantTagsWidget)
        return;
    QStringList labels;
    for (const QVariant &value : std::as_const(selectedParticipants)) {
        const QString text = chatVariantString(value.toMap().value(QStringLiteral("_display_name")));
        // A nameless entry still gets a label. Leaving it out would shift the indexes that the
        // tags hand to removeSelectedParticipant.
        labels << (text.isEmpty() ? QStringLiteral("?") : text);
    }
    participantTagsWidget->setTags(labels);
    participantTagsWidget->setVisible(!labels.isEmpty());
    if (composeDialog) {
        // Grows to show every tag; never shrinks below what the user has made it.
        const QSize hint = composeDialog->sizeHint();
        // With a dialog 436 high, a hint of 470 enlarges it to 470, while a hint of 400 changes
        // nothing.
        if (hint.height() > composeDialog->height())
            composeDialog->resize(composeDialog->width(), hint.height());
    }
}

// One text recipient among the chosen is enough to show the row. The row's visibility matters
// beyond looks: composeStartChat passes on a caller ID only while it is shown.
void ChatViewController::updateCallerIdVisibility()
{
    if (!callerIdRow)
        return;
    bool sms = false;
    for (const QVariant &value : std::as_const(selectedParticipants)) {
        if (chatVariantString(value.toMap().value(QStringLiteral("type"))) == QLatin1String("sms"))
            sms = true;
    }
    callerIdRow->setVisible(sms);
}

void ChatViewController::populateCallerIdChooser()
{
    if (!callerIdChooser)
        return;
    callerIdChooser->clear();
    const QStringList numbers = KTLoginManager::instance()->smsNumbers();
    // The formatted number is for display; the raw one is kept as item data and is what gets sent.
    for (const QString &number : numbers)
        callerIdChooser->addItem(formatChatPhoneNumber(number), number);
    callerIdChooser->setEnabled(!numbers.isEmpty());
    // This placeholder carries no data, so composeStartChat finds an invalid value and treats it
    // as no caller ID.
    if (numbers.isEmpty())
        callerIdChooser->addItem(QStringLiteral("No SMS numbers available"));
}

// Switches the texts, the title field and the rule for the start button to the chosen mode, and
// drops people the mode cannot take.
void ChatViewController::composeModeChanged(int index)
{
    if (!composeDialog || !composeTitleField)
        return;
    composeMode = index;
    // True for channels and notification lists alike; where the two differ, composeMode is asked.
    composeIsChannel = index != 0;
    composeTitleField->setVisible(index != 0);
    if (index == 2) {
        composeTitleField->setPlaceholderText(QStringLiteral("Notification title"));
        composeStartButton->setText(QStringLiteral("Create Notification"));
        composeHintLabel->setText(
            QStringLiteral("Name it and add recipients (one-way; recipients can't reply or see each other)"));
    } else if (index == 1) {
        composeTitleField->setPlaceholderText(QStringLiteral("Channel title"));
        composeStartButton->setText(QStringLiteral("Create Channel"));
        composeHintLabel->setText(QStringLiteral("Name your channel and add people"));
    } else {
        composeTitleField->setPlaceholderText(QStringLiteral("Channel title"));
        composeStartButton->setText(QStringLiteral("Start Chat"));
        composeHintLabel->setText(kChatHint);
    }
    // The longer labels must not be cut off at the narrowest width.
    composeDialog->layout()->activate();
    // Measured after the layout has been activated, so that the width is up to date. If the button
    // wants 150 and has 120, the dialog grows by the missing 30; it is never made narrower.
    const int missing = composeStartButton->sizeHint().width() - composeStartButton->width();
    if (missing > 0)
        composeDialog->resize(composeDialog->width() + missing, composeDialog->height());
    // Only the switch away from a plain chat can make chosen entries unsuitable, since a chat
    // takes both kinds.
    if (index != 0)
        dropNonMemberSelections();
    rebuildComposeResultRows();
    // The condition for the button depends on the mode, so it is evaluated again even if no entry
    // was dropped.
    updateStartButtonForTitle();
    if (index != 0)
        composeTitleField->setFocus(Qt::OtherFocusReason);
}

void ChatViewController::dropNonMemberSelections()
{
    QVariantList kept;
    for (const QVariant &value : std::as_const(selectedParticipants)) {
        const QVariantMap entry = value.toMap();
        if (chatVariantString(entry.value(QStringLiteral("type"))) == QLatin1String("sms")
            || chatVariantString(entry.value(QStringLiteral("handle"))).isEmpty())
            continue;
        kept << entry;
    }
    // Entries are either kept unchanged or left out, so an equal count means that nothing was
    // dropped and no refresh is needed.
    if (kept.size() == selectedParticipants.size())
        return;
    selectedParticipants = kept;
    refreshParticipantTags();
    updateCallerIdVisibility();
    // The hint is not touched here, because composeModeChanged has just set the text for the mode.
    updateComposeStartButton();
}

void ChatViewController::updateComposeStartButton()
{
    if (!composeStartButton)
        return;
    if (isAddingParticipant) {
        // When adding, the current row decides; when creating, the decision is left to
        // updateStartButtonForTitle.
        composeStartButton->setEnabled(composeResultsList && composeResultsList->currentRow() >= 0);
        return;
    }
    updateStartButtonForTitle();
}

void ChatViewController::updateStartButtonForTitle()
{
    if (!composeStartButton || isAddingParticipant)
        return;
    // A channel or notification list needs a title that is not blank and may start without
    // members. A chat has no title field but needs at least one participant.
    if (composeIsChannel)
        composeStartButton->setEnabled(composeTitleField && !composeTitleField->text().trimmed().isEmpty());
    else
        composeStartButton->setEnabled(!selectedParticipants.isEmpty());
}

void ChatViewController::updateComposeHint()
{
    if (composeHintLabel)
        composeHintLabel->setText(selectedParticipants.isEmpty() ? kChatHint : QStringLiteral("Want to add anyone else?"));
}

// ---- creating ------------------------------------------------------------------------------

void ChatViewController::composeStartChat()
{
    // Three ways follow: adding the selected row to the open conversation, creating a channel or
    // notification list, and starting a chat. Each one reads its input first and closes the dialog
    // afterwards.
    qInfo().noquote() << "[ChatViewController] composeStartChat: called, isAddingParticipant="
            + QString::fromLatin1(isAddingParticipant ? "true" : "false")
            + ", selectedParticipants=" + QString::number(selectedParticipants.size())
            + ", composeResults=" + QString::number(composeResults.size());
    if (!composeDialog)
        return;
    if (isAddingParticipant) {
        const int row = composeResultsList->currentRow();
        // Enter can arrive with no current row, and the row must also lie within composeResults
        // before it is used as an index.
        if (row < 0 || row >= composeResults.size()) {
            qInfo().noquote() << "[ChatViewController] composeStartChat: add-participant mode, no valid row selected ("
                    + QString::number(row) + ")";
            return;
        }
        // Copied before accept(), as closing the dialog clears composeResults.
        const QVariantMap result = composeResults.at(row).toMap();
        composeDialog->accept();
        addParticipantFromResult(result);
        return;
    }
    if (composeIsChannel) {
        const QString title = composeTitleField->text().trimmed();
        if (title.isEmpty()) {
            beep();
            return;
        }
        QStringList members;
        // Members are sent as plain names: the handle, or system_name without one. Text recipients
        // and entries that have neither are left out.
        for (const QVariant &value : std::as_const(selectedParticipants)) {
            const QVariantMap entry = value.toMap();
            if (chatVariantString(entry.value(QStringLiteral("type"))) == QLatin1String("sms"))
                continue;
            QString name = chatVariantString(entry.value(QStringLiteral("handle")));
            if (name.isEmpty())
                name = chatVariantString(entry.value(QStringLiteral("system_name")));
            if (!name.isEmpty())
                members << name;
        }
        const QString apiKey = currentApiKey();
        const bool notification = composeMode == 2;
        // Title and members have been collected by now, since closing clears selectedParticipants
        // and the title field's pointer.
        composeDialog->accept();
        // Nothing can be sent: say so instead of closing as if it had been.
        if (apiKey.isEmpty() || !socketClient || !socketClient->isConnected()) {
            showAlert(kTitleFailed, kNoAnswer, true);
            return;
        }
        QVariantMap data{{QStringLiteral("api"), apiKey},
                         {QStringLiteral("name"), title},
                         {QStringLiteral("visibility"), QStringLiteral("private")},
                         {QStringLiteral("members"), members}};
        // A notification list is created by the same event as a channel; this extra type is what
        // tells them apart.
        if (notification)
            data.insert(QStringLiteral("type"), QStringLiteral("notification"));
        emitEvent(
            QStringLiteral("create_channel"), data,
            [this, notification](const QVariantList &args) {
                // Anything but a map as the first argument is replaced by an empty map. As success
                // defaults to false, a missing or malformed reply takes the failure path too.
                const QVariantMap reply = !args.isEmpty() && KTJson::isMap(args.constFirst()) ? args.constFirst().toMap()
                                                                                              : QVariantMap();
                if (KTJson::boolValue(reply, QStringLiteral("success"), false)) {
                    const QString uuid = chatVariantString(reply.value(QStringLiteral("uuid")));
                    if (!uuid.isEmpty())
                        pendingSelectUuid = uuid;
                } else {
                    const QString what = notification ? QStringLiteral("notification list") : QStringLiteral("channel");
                    // Empty arguments mean that no answer came, which is told to the user
                    // differently from a refusal.
                    showAlert(QStringLiteral("Failed to create %1").arg(what),
                              args.isEmpty() ? kNoAnswer
                                             : QStringLiteral("The server did not create the %1. Please try again.").arg(what),
                              true);
                }
                // Requested after success and failure alike, and after pendingSelectUuid has been
                // set.
                requestConversationList();
            },
            10);
        return;
    }
    if (selectedParticipants.isEmpty()) {
        qInfo().noquote() << "[ChatViewController] composeStartChat: no participants selected, returning";
        return;
    }
    qInfo().noquote() << "[ChatViewController] composeStartChat: creating conversation with "
            + QString::number(selectedParticipants.size()) + " participants";
    // A copy, because accept() below runs the finished handler, which clears selectedParticipants.
    const QVariantList participants = selectedParticipants;
    QString phone;
    // isHidden() looks at the row's own state, whereas isVisible() would also depend on the
    // windows around it. The phone stays null if the row is hidden or holds just the placeholder.
    if (callerIdRow && !callerIdRow->isHidden() && callerIdChooser->currentData().isValid())
        phone = callerIdChooser->currentData().toString();
    composeDialog->accept();
    createConversationWithParticipants(participants, phone);
}

void ChatViewController::createConversationWithParticipants(const QVariantList &participants, const QString &phone)
{
    if (participants.isEmpty())
        return;
    // Checked before the payload is built, so the user learns at once that nothing can be sent
    // instead of waiting for an ack.
    if (!socketClient || !socketClient->isConnected()) {
        showAlert(kTitleFailed, kNoAnswer, true);
        return;
    }
    QVariantList to;
    for (const QVariant &value : participants) {
        QVariantMap entry = value.toMap();
        // The display text served the tags only and is taken out of each copied entry before
        // sending.
        entry.remove(QStringLiteral("_display_name"));
        to << entry;
    }
    // A null phone is swapped for a non-null string, so the payload holds a real string whether or
    // not a caller ID was chosen.
    const QVariantMap data{{QStringLiteral("from_user"), currentUserId},
                           {QStringLiteral("handle"), QString()},
                           {QStringLiteral("to"), to},
                           {QStringLiteral("phone"), phone.isNull() ? QString(QLatin1String("")) : phone}};
    qInfo().noquote() << "[ChatViewController] createConversationFromSelectedParticipants called";
    qInfo().noquote() << "[ChatViewController]   socket connected: " + QString::fromLatin1(socketClient->isConnected() ? "YES" : "NO");
    qInfo().noquote() << "[ChatViewController]   from_user: " + QString::number(currentUserId);
    qInfo().noquote() << "[ChatViewController]   phone (caller ID): '" + phone + "'";
    qInfo().noquote() << "[ChatViewController]   to count: " + QString::number(to.size());
    qInfo().noquote() << "[ChatViewController]   JSON payload:\n" + QString::fromUtf8(KTJson::serialize(data, true));
    emitEvent(
        QStringLiteral("new_conversation"), data,
        [this](const QVariantList &args) {
            qInfo().noquote() << "[ChatViewController] new_conversation ack response: "
                    + QString::fromUtf8(KTJson::serialize(args, false));
            // Empty arguments are how a timeout arrives here. This has to be tested before
            // constFirst(), which needs a non-empty list.
            if (args.isEmpty()) {
                qInfo().noquote() << "[ChatViewController] ERROR: Ack timed out (empty response)";
                showAlert(kTitleFailed, kNoAnswer, true);
                return;
            }
            const QString uuid = chatVariantString(args.constFirst());
            // The first argument is the new uuid itself, not a map as with create_channel. An
            // empty value or "-1" in its place means the request was refused.
            if (uuid.isEmpty() || uuid == QLatin1String("-1")) {
                qInfo().noquote() << "[ChatViewController] ERROR: Server returned error (-1). SMS may be disabled or server error.";
                showAlert(kTitleFailed,
                          QStringLiteral("The server rejected the request. SMS may be disabled for this number, or there "
                                         "was a server error. Check server logs for details."),
                          true);
                return;
            }
            qInfo().noquote() << "[ChatViewController] new_conversation success, UUID: " + uuid;
            // Set before the list is requested, so the new conversation can be selected once the
            // list contains it.
            pendingSelectUuid = uuid;
            requestConversationList();
        },
        15);
}
