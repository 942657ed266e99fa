/*
 * Turns what is typed into a number field into a formatted number, a list of matching people and,
 * finally, a dial string sent out through didRequestCall. User edits are reformatted and restart a
 * single-shot timer; when it fires, the local directories are searched first and then, if the
 * query allows, the contacts service. The matches land in autocompleteResults, whose order is also
 * the row order of the popup list, so a row index picks its contact. searchGeneration ties an
 * answer to the text it was asked for, and late answers are dropped. While the popup is open it
 * receives the keys, so eventFilter steers the list and passes the rest on to the field.
 */
#include "DialViewController.h"

#include "ContactManager.h"
#include "Directory.h"
#include "DirectoryManager.h"
#include "KTAppearance.h"
#include "KTPhoneKit.h"
#include "SIPTarget.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Milliseconds of quiet after the last edit before a search runs. It is shared by every dial view
// and read when the timer is started, so a change counts from the next edit on and leaves a
// running wait alone.
int g_searchDelayMs = 300;

// Separates a name from a number: text with a letter is left as typed and searched by name, text
// without one is reformatted as a phone number. The "x" of an extension counts as a letter too.
bool hasLetter(const QString &text)
{
    for (QChar c : text) {
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c.unicode() > 0x7F && c.isLetter()))
            return true;
    }
    return false;
}

// Takes digits of other scripts as well, such as Arabic-Indic ones. Callers that need ASCII must
// convert with digitValue(), as asciiDialDigits does.
bool isDecimalDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c.unicode() > 0x7F && c.category() == QChar::Number_DecimalDigit);
}

// The decimal digits of a text as ASCII digits: what the services and the SIP engine understand.
QString asciiDialDigits(const QString &text)
{
    QString out(QStringLiteral(""));
    for (QChar c : text) {
        if (isDecimalDigit(c))
            out.append(QChar(u'0' + c.digitValue()));
    }
    return out;
}

// The number and an extension written after an "x" or "ext"; a "#" before digits stays part of
// the number, since it is a dial character.
KTPhoneKit::NumberParts splitLetterExtension(const QString &text)
{
    const QString trimmed = KTPhoneKit::trimSpaces(text);
    const KTPhoneKit::NumberParts parts = KTPhoneKit::splitExtension(trimmed);
    // A null extension means that none was found, so the text goes back whole and untrimmed.
    // Callers test isNull() in the same way.
    if (parts.extension.isNull())
        return {text, QString()};
    // What follows the number in the text shows how the extension was written: for number
    // "5551234" in "5551234 x12" the rest is " x12" and holds an "x". A rest without an "x", or a
    // number that does not occur literally in the text, means no split.
    const qsizetype at = trimmed.indexOf(parts.number);
    const QString separator = trimmed.mid(at + parts.number.size());
    if (at < 0 || !separator.contains(u'x', Qt::CaseInsensitive))
        return {text, QString()};
    return parts;
}

// A feature code ("*72", "#") or a number typed with "+": the dial characters as typed.
QString dialCharacters(const QString &number)
{
    QString out;
    for (QChar c : number) {
        // A "+" counts only as the first character kept, so "+1+2" becomes "+12". Digits stay in
        // the script they were typed in; dialStringForText converts them when the call is made.
        if (isDecimalDigit(c) || c == u'*' || c == u'#' || (c == u'+' && out.isEmpty()))
            out.append(c);
    }
    return out;
}
} // namespace

// Formats for display only, by the count of digits: "5551" gives "(555) 1" and "5551234" gives
// "(555) 123-4". From ten digits on KTPhoneKit does the formatting. It runs on its own earlier
// output at each edit, so the punctuation has to be derived afresh from the digits.
QString formatDialNumber(const QString &text)
{
    const KTPhoneKit::NumberParts parts = splitLetterExtension(text);
    if (!parts.extension.isNull()) {
        // The recursion formats the number without its extension, so the extension's digits do not
        // shift the grouping. If nothing is left of the number, the extension is dropped as well.
        const QString number = formatDialNumber(parts.number);
        return number.isEmpty() ? number : number + QStringLiteral(" x") + parts.extension;
    }
    const QString d = KTPhoneKit::digitsOnly(text);
    const qsizetype n = d.size();
    // Tested before the grouping, which works on digits alone and would lose the "*" or "#" of a
    // feature code.
    if (text.contains(u'*') || text.contains(u'#'))
        return dialCharacters(text);
    // A leading "+" starts an international number: kept, and not grouped the North American way.
    const bool plus = KTPhoneKit::trimSpaces(text).startsWith(u'+');
    // Must come before the test for no digits: a lone "+" has none and would otherwise vanish as
    // soon as it is typed.
    if (plus && n < 10)
        return QLatin1Char('+') + d;
    if (n == 0)
        return QStringLiteral("");
    if (n <= 3)
        return d;
    if (n <= 6)
        return QStringLiteral("(%1) %2").arg(d.left(3), d.mid(3));
    if (n <= 9)
        return QStringLiteral("(%1) %2-%3").arg(d.left(3), d.mid(3, 3), d.mid(6));
    return KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(text));
}

// Reduces the field's text to what can be dialled: "(555) 123-4567 x12" gives "5551234567". The
// extension is cut off first, or its digits would run into the number. Letters, spaces and
// punctuation are skipped, and an empty result means that no call can be made.
QString dialStringForText(const QString &text)
{
    const QString number = splitLetterExtension(text).number;
    QString out;
    bool digit = false;
    for (QChar c : number) {
        if (isDecimalDigit(c)) {
            out.append(QChar(u'0' + c.digitValue()));
            digit = true;
        } else if (c == u'*' || c == u'#' || (c == u'+' && out.isEmpty())) {
            out.append(c);
        }
    }
    // "*" or "#" without a digit is not dialled, though formatDialNumber does show it. SIPTarget
    // has the last word on the collected characters.
    if (!digit || !SIPTarget::isDialString(out))
        return {};
    return out;
}

void DialViewController::setSearchDelay(int msec)
{
    g_searchDelayMs = msec;
}

DialViewController::DialViewController(QWidget *parent)
    : QWidget(parent)
{
    qInfo().noquote().nospace() << "[DialViewController] loadView called";
    setupUI();
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, &DialViewController::applyAppearance);
    qInfo().noquote().nospace() << "[DialViewController] loadView completed";
}

// The widgets and timers have this view or the popup as their parent, so Qt deletes them and
// nothing is deleted by hand here.
DialViewController::~DialViewController()
{
    autocompleteResults.clear();
    pendingSearchQuery.clear();
}

QSize DialViewController::sizeHint() const
{
    // The fixed heights 20, 30 and 14, two gaps of 7 and the margins of 10 and 7 add up to 95
    // pixels; the stretch at the bottom takes up the rest.
    return {375, 100};
}

void DialViewController::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(21, 10, 21, 7);
    layout->setSpacing(7);

    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setFixedHeight(20);
    QFont tf = titleLabel->font();
    tf.setPixelSize(12);
    titleLabel->setFont(tf);
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    // Plain text, so that a name containing markup characters is shown literally and not rendered
    // as rich text.
    titleLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(titleLabel);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    numberField = new QLineEdit(this);
    numberField->setObjectName(QStringLiteral("numberField"));
    numberField->setPlaceholderText(QStringLiteral("Enter Phone Number"));
    numberField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont nf = numberField->font();
    nf.setPixelSize(20);
    numberField->setFont(nf);
    numberField->setFixedHeight(30);
    // Lets eventFilter see the arrow keys, Enter and Escape before the field does, while the
    // keyboard focus stays in the field.
    numberField->installEventFilter(this);
    connect(numberField, &QLineEdit::returnPressed, this, &DialViewController::numberFieldAction);
    // textEdited reports only edits by the user, not setText(). Reformatting the text or taking a
    // number from the list therefore starts no new search; textChanged would do so each time.
    connect(numberField, &QLineEdit::textEdited, this, &DialViewController::numberFieldTextEdited);
    row->addWidget(numberField, 1);

    callButton = new QPushButton(QStringLiteral("Call"), this);
    callButton->setObjectName(QStringLiteral("callButton"));
    callButton->setFixedSize(85, 30);
    callButton->setCursor(Qt::PointingHandCursor);
    callButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(127,184,35); color: white; border: none; border-radius: 8px; "
        "font-size: 18px; font-weight: normal; }QPushButton:pressed { background-color: rgb(108,160,28); }"
        "QPushButton:disabled { background-color: rgba(127,184,35,0.5); }"));
    connect(callButton, &QPushButton::clicked, this, &DialViewController::callButtonPressed);
    row->addWidget(callButton, 0);
    layout->addLayout(row);

    // The registration state ("Registered", a failure text), under the field.
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    QFont sf = statusLabel->font();
    sf.setPixelSize(11);
    statusLabel->setFont(sf);
    statusLabel->setFixedHeight(14);
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(statusLabel);
    layout->addStretch(1);

    autocompleteResults.clear();
    setupAutocompletePopover();
    searchTimer = new QTimer(this);
    searchTimer->setSingleShot(true);
    searchTimer->setInterval(g_searchDelayMs);
    // The query is read when the timer fires, not when it is started, so the search uses the
    // latest text.
    connect(searchTimer, &QTimer::timeout, this, [this] { performSearchWithQuery(pendingSearchQuery); });

    applyAppearance();
    qInfo().noquote().nospace() << "[DialViewController] setupUI completed - all UI elements created";
}

void DialViewController::applyAppearance()
{
    if (titleLabel) {
        QPalette pal = titleLabel->palette();
        // Set for all colour groups, so the title keeps its colour when the window is inactive or
        // disabled.
        pal.setBrush(QPalette::All, QPalette::WindowText,
                     KTAppearance::instance()->isDark() ? QColor(Qt::white) : QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f));
        titleLabel->setPalette(pal);
    }
    if (numberField)
        numberField->setPalette(QPalette());
}

void DialViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    applyAppearance();
    // Shown as a popup, which takes the keyboard: typing goes straight to the number.
    if (numberField)
        numberField->setFocus(Qt::PopupFocusReason);
}

void DialViewController::setNameAndExtension(const QString &name, const QString &extension)
{
    qInfo().noquote().nospace() << "[DialViewController] setName:extension: - name: " << name
                                << ", extension: " << extension;
    QString title;
    // The extension comes first: "Alice" and "101" give "101 - Alice". With only one of them the
    // title is that one alone, and with neither the title is cleared.
    if (!name.isEmpty() && !extension.isEmpty())
        title = QStringLiteral("%1 - %2").arg(extension, name);
    else if (!extension.isEmpty())
        title = extension;
    else if (!name.isEmpty())
        title = name;
    titleLabel->setText(title);
}

void DialViewController::setStatusText(const QString &text, const QColor &color)
{
    if (!statusLabel)
        return;
    statusLabel->setText(text);
    QPalette pal = statusLabel->palette();
    pal.setBrush(QPalette::All, QPalette::WindowText, color);
    statusLabel->setPalette(pal);
}

// Rewrites the whole text after each edit, which also removes punctuation no longer needed:
// deleting the 1 of "(555) 1" leaves three digits, shown as "555". The cursor moves to the end
// only when the text was really replaced. Text with a letter goes to the search untouched.
void DialViewController::numberFieldTextEdited(const QString &text)
{
    QString shown = text;
    if (!hasLetter(text)) {
        const QString display = formatDialNumber(text);
        if (display != text) {
            numberField->setText(display);
            moveCursorToEnd();
        }
        shown = display;
    }
    scheduleSearch(shown);
}

// The common end of the button, the Enter key and a chosen row. The number is always taken from
// the field, so a caller with another number has to put it there first.
void DialViewController::makeCall()
{
    const QString text = numberField->text();
    qInfo().noquote().nospace() << "[DialViewController] makeCall called with number: " << text;
    const QString clean = dialStringForText(text);
    // The field is not cleared here, so the user can correct what was typed.
    if (clean.isEmpty()) {
        qInfo().noquote().nospace() << "[DialViewController] Cannot make call - cleanNumber is empty";
        return;
    }
    qInfo().noquote().nospace() << "[DialViewController] Requesting call with: " << clean;
    emit didRequestCall(clean);
    // Runs after the signal, so directly connected slots still find the typed number in the field.
    // clear() emits no textEdited and so does not go through scheduleSearch.
    numberField->clear();
}

void DialViewController::callButtonPressed()
{
    qInfo().noquote().nospace() << "[DialViewController] callButtonPressed";
    if (isAutocompleteVisible())
        hideAutocompletePopover();
    makeCall();
}

// Reached through returnPressed, that is, only for an Enter key that eventFilter has left to the
// field.
void DialViewController::numberFieldAction()
{
    makeCall();
}

void DialViewController::quitButtonPressed()
{
    emit didRequestQuit();
}

// --- Autocomplete -----------------------------------------------------------------------------

void DialViewController::setupAutocompletePopover()
{
    // A Qt::Popup window takes the keyboard while it is open, so typed keys arrive at the popup or
    // its list and not at the field. Both get the event filter below, which hands those keys on.
    autocompletePopover = new QFrame(this, Qt::Popup);
    autocompletePopover->setObjectName(QStringLiteral("autocompletePopover"));
    autocompletePopover->setFrameShape(QFrame::StyledPanel);
    autocompletePopover->resize(360, 250);
    auto *layout = new QVBoxLayout(autocompletePopover);
    layout->setContentsMargins(0, 0, 0, 0);

    autocompleteList = new QTreeWidget(autocompletePopover);
    autocompleteList->setObjectName(QStringLiteral("autocompleteList"));
    autocompleteList->setColumnCount(2);
    autocompleteList->setHeaderLabels({QStringLiteral("Contact"), QStringLiteral("Phone")});
    autocompleteList->setRootIsDecorated(false);
    autocompleteList->setItemsExpandable(false);
    autocompleteList->setUniformRowHeights(true);
    autocompleteList->setAlternatingRowColors(true);
    autocompleteList->setSelectionMode(QAbstractItemView::SingleSelection);
    autocompleteList->setSelectionBehavior(QAbstractItemView::SelectRows);
    autocompleteList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    autocompleteList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    autocompleteList->setColumnWidth(0, 150);
    autocompleteList->header()->setStretchLastSection(true);
    layout->addWidget(autocompleteList);

    autocompleteList->installEventFilter(this);
    autocompletePopover->installEventFilter(this);

    // A click takes the row's number at once; the popup closes only when no second click of a
    // double click follows, since a closed popup would never see it.
    clickTimer = new QTimer(this);
    clickTimer->setSingleShot(true);
    // The wait after a click is over without a second one: the row is taken without calling, which
    // also closes the popup.
    connect(clickTimer, &QTimer::timeout, this, [this] { selectAutocompleteRow(clickedRow, false); });
    connect(autocompleteList, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        clickedRow = autocompleteList->indexOfTopLevelItem(item);
        // A row without a number does nothing: the field keeps its text and the popup stays open.
        if (clickedRow < 0 || clickedRow >= autocompleteResults.size()
            || autocompleteResults.at(clickedRow).primaryPhoneNumber().isEmpty())
            return;
        numberField->setText(formatDialNumber(autocompleteResults.at(clickedRow).primaryPhoneNumber()));
        moveCursorToEnd();
        clickTimer->start(QApplication::doubleClickInterval());
    });
    connect(autocompleteList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        // Without this the delayed single-click action could still run after the double click has
        // placed its call, and would put the number back into the cleared field.
        clickTimer->stop();
        selectAutocompleteRow(autocompleteList->indexOfTopLevelItem(item), true);
    });
    qInfo().noquote().nospace() << "[DialViewController] Autocomplete popover setup complete";
}

// Each edit restarts the wait, so digits typed 100 ms apart lead to a single search, 300 ms after
// the last one with the default delay. Empty text needs no wait: the results go and the list
// closes at once.
void DialViewController::scheduleSearch(const QString &text)
{
    searchTimer->stop();
    // An answer still out is for text the field no longer holds: dropped, also while the search
    // for the new text waits out its pause.
    ++searchGeneration;
    if (!text.isEmpty()) {
        pendingSearchQuery = text;
        searchTimer->start(g_searchDelayMs);
        return;
    }
    autocompleteResults.clear();
    if (isAutocompleteVisible())
        hideAutocompletePopover();
}

void DialViewController::performSearchWithQuery(const QString &query)
{
    if (query.isEmpty()) {
        autocompleteResults.clear();
        if (isAutocompleteVisible())
            hideAutocompletePopover();
        return;
    }
    const bool letters = hasLetter(query);
    // ASCII digits: the directory's numbers and the contacts service compare those.
    const QString clean = asciiDialDigits(query);
    const bool digits = !clean.isEmpty();
    qInfo().noquote().nospace() << "[DialViewController] Performing search with query: '" << query
                                << "' (hasLetters: " << (letters ? "true" : "false")
                                << ", hasDigits: " << (digits ? "true" : "false") << ", clean: '" << clean << "')";
    const QList<Contact> local = searchDirectoriesWithQuery(query);
    qInfo().noquote().nospace() << "[DialViewController] Found " << local.size() << " local directory matches";
    // Counted up here too, so that of two searches run without an edit between them only the later
    // one may fill the list.
    const quint64 generation = ++searchGeneration;

    // The local matches are captured by value, since the answer may come after this method has
    // returned. An answer whose generation is no longer current is ignored.
    auto completion = [this, local, generation](const QList<Contact> &contacts, const QString &error) {
        if (searchGeneration != generation)
            return;
        if (!error.isEmpty()) {
            qInfo().noquote().nospace() << "[DialViewController] Error searching contacts: " << error;
            // A failed contacts search still shows what the directories gave.
            setAutocompleteResults(local);
            return;
        }
        setAutocompleteResults(local + contacts);
    };
    // Text with a letter is searched as typed, otherwise the digits are: "(555) 1" asks for
    // "5551". With fewer than three digits, such as "55", only the directory matches are shown.
    if (letters)
        ContactManager::instance()->searchContactsWithQuery(query, this, completion);
    else if (clean.size() >= 3)
        ContactManager::instance()->searchContactsByPhone(clean, this, completion);
    else
        setAutocompleteResults(local);
}

QList<Contact> DialViewController::searchDirectoriesWithQuery(const QString &query) const
{
    const QList<Directory> &entries = DirectoryManager::instance()->directories();
    const QString lower = query.toLower();
    const QString clean = asciiDialDigits(query);
    qInfo().noquote().nospace() << "[DialViewController] Searching " << entries.size()
                                << " directories with query: '" << query << "' (clean: '" << clean << "')";
    QList<Contact> matches;
    for (const Directory &entry : entries) {
        const QString number = entry.number();
        bool match = false;
        // Both sides must be non-empty: every string starts with an empty one, so a query without
        // digits would match each entry that has a number. The match is by prefix: "10" finds 101
        // and 1023 but not 210.
        if (!number.isEmpty() && !clean.isEmpty())
            match = asciiDialDigits(number).startsWith(clean);
        // The name is tried when the number does not match, and here the query may stand anywhere
        // in it, in upper or lower case.
        if (!match)
            match = entry.displayName().toLower().contains(lower);
        if (!match)
            continue;
        QVariantMap map;
        if (!number.isEmpty())
            map.insert(QStringLiteral("mobile_phone"), number);
        // Directory entries become Contact values so that one list can hold both sources. "Anna
        // Maria Lopez" gives first name "Anna" and last name "Maria Lopez". split() returns at
        // least one part even for an empty name, so takeFirst() has something to take.
        QStringList parts = entry.nameOnly().split(u' ');
        map.insert(QStringLiteral("firstname"), parts.takeFirst());
        if (!parts.isEmpty())
            map.insert(QStringLiteral("lastname"), parts.join(u' '));
        matches << Contact::fromVariantMap(map);
    }
    return matches;
}

void DialViewController::setAutocompleteResults(const QList<Contact> &results)
{
    // Stored before the popup is shown, because showAutocompletePopover and
    // populateAutocompleteList read the member.
    autocompleteResults = results;
    if (!results.isEmpty())
        showAutocompletePopover();
    else if (isAutocompleteVisible())
        hideAutocompletePopover();
}

void DialViewController::showAutocompletePopover()
{
    if (autocompleteResults.isEmpty()) {
        if (isAutocompleteVisible())
            hideAutocompletePopover();
        return;
    }
    qInfo().noquote().nospace() << "[DialViewController] showAutocompletePopover called with "
                                << autocompleteResults.size() << " contacts";
    // An answer may arrive after the view was hidden; without a visible field there is no place to
    // open the list.
    if (!autocompletePopover || !numberField->isVisible())
        return;
    populateAutocompleteList();
    // An open list only gets new rows and stays where it is, so it does not jump while the user
    // types.
    if (autocompletePopover->isVisible())
        return;
    QPoint p = numberField->mapToGlobal(QPoint(0, numberField->height() + 2));
    if (QScreen *screen = numberField->screen()) {
        const QRect a = screen->availableGeometry();
        // The popup is 250 pixels high, so its last line is at y + 249. With the screen's bottom
        // at 1079, a y of 829 still opens below the field and 830 opens above it. The offset of
        // -252 is that height plus the same gap of 2.
        if (p.y() + 249 >= a.bottom())
            p = numberField->mapToGlobal(QPoint(0, -252));
        // The same test for the width of 360. With the right edge at 1919 the popup moves to x =
        // 1559 and ends at 1918.
        if (p.x() + 359 >= a.right())
            p.setX(a.right() - 360);
    }
    autocompletePopover->move(p);
    autocompletePopover->show();
    moveCursorToEnd();
}

void DialViewController::populateAutocompleteList()
{
    // Clearing also removes the selection, so after new results the Down key starts at the first
    // row again.
    autocompleteList->clear();
    QFont nameFont = autocompleteList->font();
    nameFont.setPixelSize(13);
    nameFont.setWeight(QFont::Medium);
    QFont numberFont = autocompleteList->font();
    numberFont.setPixelSize(12);
    QColor numberColor = palette().color(QPalette::WindowText);
    numberColor.setAlphaF(0.55f);
    // One row per result, in the same order: selection and clicks use the row index directly on
    // autocompleteResults. Sorting or skipping rows here would pick the wrong contact.
    for (const Contact &contact : std::as_const(autocompleteResults)) {
        auto *item = new QTreeWidgetItem(autocompleteList);
        item->setText(0, contact.displayName());
        item->setFont(0, nameFont);
        item->setText(1, formatDialNumber(contact.primaryPhoneNumber()));
        item->setFont(1, numberFont);
        item->setForeground(1, numberColor);
        item->setSizeHint(0, QSize(0, 40));
    }
}

// An index out of range or a contact without a number changes nothing, and the popup stays open.
// Otherwise the number goes into the field in display form, and makeCall, if wanted, turns it back
// into a dial string.
void DialViewController::selectAutocompleteRow(int index, bool andCall)
{
    if (index < 0 || index >= autocompleteResults.size())
        return;
    const QString number = autocompleteResults.at(index).primaryPhoneNumber();
    if (number.isEmpty())
        return;
    if (isAutocompleteVisible())
        hideAutocompletePopover();
    numberField->setText(formatDialNumber(number));
    numberField->setFocus(Qt::OtherFocusReason);
    moveCursorToEnd();
    if (andCall)
        makeCall();
}

bool DialViewController::isAutocompleteVisible() const
{
    return autocompletePopover && autocompletePopover->isVisible();
}

// Only hides the window: the results and rows stay, so whether a list is open has to be asked of
// isAutocompleteVisible, not of autocompleteResults.
void DialViewController::hideAutocompletePopover()
{
    if (autocompletePopover)
        autocompletePopover->hide();
}

int DialViewController::selectedAutocompleteIndex() const
{
    QTreeWidgetItem *item = autocompleteList->currentItem();
    // A row can be current without being selected. It then counts as no choice, so Enter dials the
    // typed text instead of calling a contact the user did not pick.
    if (!item || !item->isSelected())
        return -1;
    return autocompleteList->indexOfTopLevelItem(item);
}

void DialViewController::highlightAutocompleteRow(int index)
{
    QTreeWidgetItem *item = autocompleteList->topLevelItem(index);
    // topLevelItem() returns null for an index outside the list, which makes such a call do
    // nothing.
    if (!item)
        return;
    autocompleteList->setCurrentItem(item);
    item->setSelected(true);
    autocompleteList->scrollToItem(item);
}

void DialViewController::moveCursorToEnd()
{
    // This also drops a selection in the field, so the next key adds to the number instead of
    // replacing it.
    numberField->setCursorPosition(int(numberField->text().size()));
}

void DialViewController::forwardToField(QEvent *event)
{
    // sendEvent delivers at once and passes through eventFilter again, now with the field as the
    // watched object. Keys from the field are never forwarded, so this does not loop.
    QCoreApplication::sendEvent(numberField, event);
}

// Returning true ends the handling of a key, false lets the watched widget have it. Keys can come
// from the field or from the popup and its list, and the outcome depends on that source and on
// whether the list is open.
bool DialViewController::eventFilter(QObject *watched, QEvent *event)
{
    const bool fromField = watched == numberField;
    const bool fromPopup = watched == autocompletePopover || watched == autocompleteList;
    if (event->type() != QEvent::KeyPress || (!fromField && !fromPopup))
        return QWidget::eventFilter(watched, event);

    const int key = static_cast<QKeyEvent *>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    auto notConsumed = [&] { return QWidget::eventFilter(watched, event); };
    auto forwarded = [&] {
        forwardToField(event);
        return true;
    };

    // With the list closed the field handles its own keys. A key that still reaches the popup is
    // treated as if typed in the field, except that Escape is swallowed and Enter calls directly.
    if (!isAutocompleteVisible()) {
        if (!fromPopup)
            return notConsumed();
        if (key == Qt::Key_Escape)
            return true;
        if (enter) {
            makeCall();
            return true;
        }
        return forwarded();
    }

    const bool results = !autocompleteResults.isEmpty();
    if (key == Qt::Key_Escape) {
        hideAutocompletePopover();
        return true;
    }
    if (key == Qt::Key_Up && results) {
        const int index = selectedAutocompleteIndex();
        // On the first row, or with none selected, Up moves nothing but is still consumed, so the
        // list does not act on it itself.
        if (index > 0)
            highlightAutocompleteRow(index - 1);
        return true;
    }
    if (key == Qt::Key_Down && results) {
        const int index = selectedAutocompleteIndex();
        // With nothing selected Down goes to row 0. On the last row the next index equals the row
        // count and the selection stays, without wrapping round.
        const int next = index < 0 ? 0 : index + 1;
        if (next < autocompleteList->topLevelItemCount())
            highlightAutocompleteRow(next);
        return true;
    }
    if (enter) {
        const int index = results ? selectedAutocompleteIndex() : -1;
        // A selected row wins over the typed text: Enter calls that contact.
        if (index >= 0) {
            selectAutocompleteRow(index, true);
            return true;
        }
        // The popup has no returnPressed of its own, so the typed number is called from here.
        // Enter from the field is left alone, since its returnPressed leads to makeCall and a call
        // from here would make it run twice.
        if (fromPopup) {
            hideAutocompletePopover();
            makeCall();
            return true;
        }
        return notConsumed();
    }
    return fromPopup ? forwarded() : notConsumed();
}
