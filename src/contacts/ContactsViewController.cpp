/*
 * Builds and runs the frame of the contacts screen: a list pane and a detail pane in a splitter,
 * the latter holding placeholder, card and editor areas in one column. The constructor lays
 * everything out once, then subscribes to catalog and appearance changes, which lead back to
 * rebuildCardIfShown(). currentContact decides what the card shows and, with pendingTitle, what
 * title the screen reports, so changes to it go through setCurrentContact(). Loads and lookups are
 * asynchronous requests to ContactManager whose answers arrive in lambdas, where a sequence number
 * tells an overtaken load from a current one. The ContactsUI helpers at the top supply the
 * colours, fonts, labels and initials.
 */
#include "ContactsViewController.h"
#include "ContactsViewController_p.h"

#include "KTAppearance.h"
#include "KTAvatar.h"
#include "KTImages.h"
#include "KTLoadStateView.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTPlainText.h"
#include "KTServiceCatalog.h"
#include "KTSettings.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
// Read only through scaled(). The constructor computes the save and search intervals once, so a
// later change leaves the timers of an existing screen as they are.
double gTimeScale = 1.0;
const QString kWindowFrameKey = QStringLiteral("ContactsWindowFrame");

void logLine(const QString &text)
{
    // Without noquote() the debug stream would put the QString in quotes and escape special
    // characters in it.
    qInfo().noquote() << QStringLiteral("[ContactsViewController] ") + text;
}

// The strip above the card: window colour with a faint line along its bottom.
class ContactsCardToolbarView : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.15);
        // Fills the last pixel row only: at the toolbar's height of 28 that is y = 27. The toolbar
        // layout keeps a bottom margin of 1 so that its children do not cover it.
        p.fillRect(QRect(0, height() - 1, width(), 1), line);
    }
};
} // namespace

namespace ContactsUI {
QColor textColorFor(const QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

QColor secondaryTextColorFor(const QWidget *widget)
{
    QColor c = textColorFor(widget);
    c.setAlphaF(0.6);
    return c;
}

QLabel *makeLabel(QWidget *parent, const QString &text, const QFont &font, const QColor &colour)
{
    auto *label = new QLabel(parent);
    // The format is set before the text so that a stored name such as "<b>Ann</b>" appears
    // literally and is not rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette pal = label->palette();
    // Fixes the colour on the label itself, so it no longer follows the application palette.
    // Whoever keeps such a label across an appearance change has to set the colour again, as
    // styleEmptyPlaceholder() does.
    pal.setBrush(QPalette::All, QPalette::WindowText, colour);
    label->setPalette(pal);
    label->adjustSize();
    return label;
}

QFont fontWithPixelSize(const QFont &font, int pixelSize)
{
    return fontWith(font, pixelSize, 400);
}

QFont fontWith(const QFont &font, int pixelSize, int weight)
{
    QFont f(font);
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QString elideRight(const QString &text, const QFont &font, int width)
{
    // Callers may pass a width left over after subtractions; a negative one counts as 0.
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(width, 0));
}

// Channels are written as 0 to 255 and alpha as a fraction with two decimals: black at 60 percent
// opacity gives "rgba(0,0,0,0.60)".
QString rgbaString(const QColor &colour)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(colour.alphaF(), 'f', 2));
}

QToolButton *makeActionButton(QWidget *parent, const QString &symbol, const QColor &colour, const QString &toolTip)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(KTImages::symbolIcon(symbol, colour, 16));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(KTPlainText::toolTip(toolTip));
    button->resize(28, 28);
    return button;
}

// The organization counts only when both names are empty. "ann" and "lee" give "AL", "ann" alone
// gives "A", an organization "acme" without names gives "A", and three empty strings give "?", so
// the result is never empty.
QString contactInitials(const QString &first, const QString &last, const QString &organization)
{
    QString initials;
    if (!first.isEmpty())
        initials += first.left(1).toUpper();
    if (!last.isEmpty())
        initials += last.left(1).toUpper();
    if (initials.isEmpty() && !organization.isEmpty())
        initials = organization.left(1).toUpper();
    return initials.isEmpty() ? QStringLiteral("?") : initials;
}

QString contactInitials(const Contact &contact)
{
    return contactInitials(contact.firstname, contact.lastname, contact.organization);
}

QColor greenStatusColor()
{
    return KTAppearance::instance()->isDark() ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

QColor redStatusColor()
{
    return KTAppearance::instance()->isDark() ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

// Rounds to whole milliseconds but never below 1: 300 ms at a scale of 0.01 becomes 3, while at
// 0.001 the product 0.3 rounds to 0 and is raised to 1.
int scaled(int ms)
{
    return std::max(1, int(std::lround(ms * gTimeScale)));
}
} // namespace ContactsUI

using namespace ContactsUI;

// Zero, negative and NaN scales fall back to 1.0, as none of them passes the comparison. Call it
// before constructing the screen whose timers it should affect.
void ContactsViewController::setTimeScale(double scale)
{
    gTimeScale = scale > 0 ? scale : 1.0;
}

ContactsViewController::ContactsViewController(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Contacts"));
    resize(800, 600);

    // Being single-shot, the timer fires once per start, and a start while it is running begins
    // the delay anew. Repeated restarts therefore end in one save after the last of them.
    autoSaveTimer = new QTimer(this);
    autoSaveTimer->setSingleShot(true);
    autoSaveTimer->setInterval(scaled(1500));
    connect(autoSaveTimer, &QTimer::timeout, this, [this] { autoSaveContact(); });

    searchTimer = new QTimer(this);
    searchTimer->setSingleShot(true);
    searchTimer->setInterval(scaled(300));
    connect(searchTimer, &QTimer::timeout, this, [this] { performSearch(); });

    // Must come before the refresh and the subscriptions below, whose handlers use the widgets
    // made here.
    setupUI();
    refreshContactWidgets();

    KTNotificationCenter::instance()->addObserver(KTServiceCatalogDidChange, this,
                                                  [this](const KTNotification &) { refreshContactWidgets(); });
    // Icons and label palettes carry colours picked when they were made, so they are made again
    // here. The list only needs a repaint, and the card is rebuilt as a whole.
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this](bool) {
        addContactButton->setIcon(KTImages::symbolIcon(QStringLiteral("plus"), QColor(), 16));
        styleEmptyPlaceholder();
        listWidget->viewport()->update();
        rebuildCardIfShown();
    });
}

// The faint picture and text shown while no contact is chosen, in the current appearance.
void ContactsViewController::styleEmptyPlaceholder()
{
    // The card toolbar's name too: a colour taken in the other appearance would be grey on grey.
    QPalette toolbarPalette = cardToolbarLabel->palette();
    toolbarPalette.setBrush(QPalette::All, QPalette::WindowText, secondaryTextColorFor(this));
    cardToolbarLabel->setPalette(toolbarPalette);
    QColor faint = textColorFor(this);
    faint.setAlphaF(0.4);
    emptyIcon->setPixmap(KTImages::symbolPixmap(QStringLiteral("person.crop.circle"), 48, faint));
    QPalette pal = emptyText->palette();
    pal.setBrush(QPalette::All, QPalette::WindowText, faint);
    emptyText->setPalette(pal);
}

ContactsViewController::~ContactsViewController()
{
    // The form is still whole here: edits not yet sent go out without a screen to answer to.
    autoSaveTimer->stop();
    // Only edits of an existing contact are sent; a new contact not yet confirmed with Done is
    // dropped with the screen.
    if (isEditing && !isCreating && hasUnsavedChanges()) {
        const Contact contact = formContact();
        logLine(QStringLiteral("Saving unsaved changes as the screen closes"));
        // The callback captures nothing of this object, so it may run after the screen is gone.
        // The last argument is true only when the user removed the final group: two accepted
        // groups and none in the form give true, none in either gives false.
        ContactManager::instance()->updateContact(
            contact, nullptr,
            [](bool ok, const QString &error) {
                // Either sign counts as a failure: a false flag or a non-empty error text.
                if (!ok || !error.isEmpty())
                    logLine(QStringLiteral("Saving on close failed: ") + error);
            },
            contact.groups.isEmpty() && acceptedContact && !acceptedContact->groups.isEmpty());
    }
    // The fields outlive this part of the object: hiding them as the widget goes ends their editing,
    // which must not reach this screen any more.
    const QList<QLineEdit *> fields = findChildren<QLineEdit *>();
    for (QLineEdit *field : fields)
        QObject::disconnect(field, nullptr, this, nullptr);
}

void ContactsViewController::refreshContactWidgets()
{
    contactWidgets = KTServiceCatalog::instance()->entriesForContext(QStringLiteral("contact"));
    rebuildCardIfShown();
}

// isHidden() asks whether the area itself was hidden, not whether it is on display now. The card
// is thus also rebuilt while the whole window is out of sight, and is up to date when it returns.
void ContactsViewController::rebuildCardIfShown()
{
    if (currentContact && !cardScrollArea->isHidden())
        buildDetailViewForContact(*currentContact);
}

void ContactsViewController::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    layout->addWidget(splitter);

    buildListPane();
    // Needs listWidget, which buildListPane() has to have created by now.
    loadState = new KTLoadStateView(listWidget);
    connect(loadState, &KTLoadStateView::retryRequested, this, [this] { loadContacts(); });
    buildDetailPane();
    // Both panes get their parent, and so their owner, here; detailPane is created without one.
    splitter->addWidget(listPane);
    splitter->addWidget(detailPane);
    // Extra width goes to the detail pane, while the list keeps its size when the window grows.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    if (compactTileMode) {
        listPane->hide();
        detailPane->setMinimumWidth(0);
    } else {
        listPane->setMinimumWidth(200);
        listPane->setMaximumWidth(400);
        listPane->show();
    }
    // The constructor has already resized the screen to 800, so this gives 280 for the list and
    // 520 for the details, which are never asked for less than 300.
    splitter->setSizes({280, std::max(300, width() - 280)});
}

void ContactsViewController::buildDetailPane()
{
    detailPane = new QWidget;
    // eventFilter() uses busyBar, which is created last in this method, so the pane must not be
    // shown before the method has finished.
    detailPane->installEventFilter(this);
    auto *layout = new QVBoxLayout(detailPane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    cardToolbar = new ContactsCardToolbarView(detailPane);
    cardToolbar->setFixedHeight(28);
    cardToolbar->hide();
    auto *toolbarLayout = new QHBoxLayout(cardToolbar);
    toolbarLayout->setContentsMargins(20, 0, 20, 1);
    toolbarLayout->setSpacing(12);
    cardToolbarLabel = new QLabel(cardToolbar);
    cardToolbarLabel->setTextFormat(Qt::PlainText); // the contact's name, as stored
    cardToolbarLabel->setFont(fontWith(font(), 11, 500));
    {
        QPalette pal = cardToolbarLabel->palette();
        pal.setBrush(QPalette::All, QPalette::WindowText, secondaryTextColorFor(this));
        cardToolbarLabel->setPalette(pal);
    }
    cardToolbarLabel->setMinimumWidth(20);
    // With an ignored size hint a long name cannot widen the toolbar or push the Edit button out;
    // the label may shrink to its minimum of 20.
    cardToolbarLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    toolbarLayout->addWidget(cardToolbarLabel, 1);
    cardToolbarButtons = new QHBoxLayout;
    cardToolbarButtons->setSpacing(6);
    editButton = new QPushButton(QStringLiteral("Edit"), cardToolbar);
    editButton->setFont(fontWithPixelSize(font(), 11));
    editButton->setFlat(true);
    editButton->setFixedHeight(22);
    connect(editButton, &QPushButton::clicked, this, [this] { editContactClicked(); });
    cardToolbarButtons->addWidget(editButton);
    toolbarLayout->addLayout(cardToolbarButtons);
    layout->addWidget(cardToolbar);

    emptyPlaceholder = new QWidget(detailPane);
    {
        auto *v = new QVBoxLayout(emptyPlaceholder);
        v->addStretch(1);
        emptyIcon = new QLabel(emptyPlaceholder);
        emptyIcon->setAlignment(Qt::AlignCenter);
        v->addWidget(emptyIcon);
        v->addSpacing(12);
        // The invalid colour is only a stopgap; styleEmptyPlaceholder() sets the real one a few
        // lines below.
        emptyText = makeLabel(emptyPlaceholder, QStringLiteral("Select a contact"), fontWith(font(), 15, 400), QColor());
        emptyText->setAlignment(Qt::AlignCenter);
        v->addWidget(emptyText);
        // Touches cardToolbarLabel, emptyIcon and emptyText, so all three must exist by this
        // point.
        styleEmptyPlaceholder();
        // The stretches above and below are equal, so these 40 extra pixels lift the picture and
        // text 20 above the centre.
        v->addSpacing(40);
        v->addStretch(1);
    }
    layout->addWidget(emptyPlaceholder, 1);

    // The areas do not resize their content, so a card laid out for one width stays at it until
    // eventFilter() has it rebuilt. Both share the column with the placeholder, and hidden widgets
    // take no room; two visible at once would split the height.
    for (QScrollArea **area : {&cardScrollArea, &editScrollArea}) {
        *area = new QScrollArea(detailPane);
        (*area)->setFrameShape(QFrame::NoFrame);
        (*area)->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        (*area)->setWidgetResizable(false);
        (*area)->hide();
        layout->addWidget(*area, 1);
    }

    deleteBar = new QWidget(detailPane);
    deleteBar->setFixedHeight(40);
    deleteBar->hide();
    auto *deleteLayout = new QHBoxLayout(deleteBar);
    deleteLayout->setContentsMargins(20, 0, 20, 0);
    deleteButton = new QPushButton(QStringLiteral("Delete Contact"), deleteBar);
    deleteButton->setFlat(true);
    {
        QPalette pal = deleteButton->palette();
        pal.setBrush(QPalette::All, QPalette::ButtonText, redStatusColor());
        deleteButton->setPalette(pal);
    }
    connect(deleteButton, &QPushButton::clicked, this, [this] { deleteContactClicked(); });
    deleteLayout->addWidget(deleteButton);
    deleteLayout->addStretch(1);
    layout->addWidget(deleteBar);

    // Belongs to no layout: it floats over the pane, and eventFilter() centres it at every resize.
    // The empty range 0 to 0 makes it a busy indicator without a percentage.
    busyBar = new QProgressBar(detailPane);
    busyBar->setRange(0, 0);
    busyBar->setTextVisible(false);
    busyBar->setFixedSize(64, 6);
    busyBar->hide();
}

QLabel *ContactsViewController::makeAvatarLabel(const QString &initials, int size, QWidget *parent) const
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    // Drawn for the screen's pixel ratio to stay sharp; the scaled contents then fit the pixmap to
    // the label's fixed size.
    label->setPixmap(KTAvatar::pixmapForInitials(initials, size, devicePixelRatioF()));
    label->setScaledContents(true);
    return label;
}

void ContactsViewController::showBusy(bool shown)
{
    busyBar->setVisible(shown);
    if (shown)
        busyBar->raise();
}

// Only observes: the result of the base class is returned, so the pane still handles its resize
// itself.
bool ContactsViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == detailPane && event->type() == QEvent::Resize) {
        busyBar->move((detailPane->width() - busyBar->width()) / 2, (detailPane->height() - busyBar->height()) / 2);
        busyBar->raise();
        const int w = detailPane->width();
        // The first width is just recorded. Later, a difference of one pixel is ignored without
        // being recorded, so small steps add up: from 520, a resize to 521 does nothing, and one
        // to 522 differs by 2 and rebuilds the card.
        if (lastDetailWidth == 0) {
            lastDetailWidth = w;
        } else if (std::abs(w - lastDetailWidth) > 1) {
            lastDetailWidth = w;
            rebuildCardIfShown();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ContactsViewController::setCompactTileMode(bool compact)
{
    if (compact == compactTileMode)
        return;
    compactTileMode = compact;
    if (compact) {
        listPane->hide();
        detailPane->setMinimumWidth(0);
    } else {
        listPane->setMinimumWidth(200);
        listPane->setMaximumWidth(400);
        listPane->show();
        splitter->setSizes({280, std::max(300, splitter->width() - 280)});
    }
    // The rebuild is handed on rather than called directly. rebuildCardIfShown() tests the same
    // condition again, so nothing happens if the card has been hidden by the time it runs.
    if (currentContact && !cardScrollArea->isHidden())
        performOnMainThreadGuarded(this, [this] { rebuildCardIfShown(); });
    logLine(QStringLiteral("Compact tile mode ") + (compact ? QStringLiteral("ON") : QStringLiteral("OFF")));
}

QString ContactsViewController::surfaceTitle() const
{
    // A title set by a lookup wins over the current contact until setCurrentContact() receives a
    // contact and clears it.
    if (!pendingTitle.isEmpty())
        return pendingTitle;
    if (currentContact) {
        // Both names go into one arg() call, so a "%1" inside a name is not replaced. Trimming
        // turns an empty first name and "Lee" into "Lee"; without any name the general title is
        // used.
        const QString name = QStringLiteral("%1 %2").arg(currentContact->firstname, currentContact->lastname).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("Contacts");
}

// The selection signal is left out only when the previous contact has a uuid and the new one has
// the same. From "a" to "a" is silent, "a" to "b" emits the new uuid, and "a" to no contact emits
// empty strings. If the previous contact was absent or had a null uuid, the signal is always sent.
void ContactsViewController::setCurrentContact(const std::optional<Contact> &contact)
{
    bool changes = true;
    if (currentContact && !currentContact->uuid.isNull()) {
        const QString next = contact ? (contact->uuid.isNull() ? QString() : contact->uuid) : QString();
        changes = currentContact->uuid != next;
    }
    // Assigned before anything is emitted, so that receivers asking for surfaceTitle() see the new
    // state.
    currentContact = contact;
    if (contact)
        pendingTitle.clear();
    if (changes) {
        if (contact)
            Q_EMIT didChangeSelectedContactUUID(contact->uuid, contact->displayName());
        else
            Q_EMIT didChangeSelectedContactUUID(QString(), QString());
    }
    // Posted even when the uuid is unchanged, because the same contact may have been renamed.
    postSurfaceTitleDidChange();
}

void ContactsViewController::postSurfaceTitleDidChange()
{
    KTNotificationCenter::instance()->post(KTSurfaceTitleDidChange, this, {});
}

void ContactsViewController::saveWindowFrame()
{
    // Embedded in another window, the screen stores the frame of that enclosing window; standing
    // alone, it stores its own. Both use the key that restoreWindowFrame() reads.
    if (QWidget *top = window(); top && top != this)
        KTSettings::saveWindowGeometry(kWindowFrameKey, top);
    else if (isWindow())
        KTSettings::saveWindowGeometry(kWindowFrameKey, this);
}

bool ContactsViewController::restoreWindowFrame(QWidget *window)
{
    return KTSettings::restoreWindowGeometry(kWindowFrameKey, window);
}

void ContactsViewController::loadContacts()
{
    logLine(QStringLiteral("Loading contacts"));
    showBusy(true);
    // An empty list is shown only once the service said so.
    if (contacts.isEmpty())
        loadState->showLoading(QStringLiteral("Loading contacts\u2026"));
    // Runs beside the contact load and does not hold it up; here only the number of groups is
    // logged.
    ContactManager::instance()->fetchGroups(this, [](const QHash<QString, QString> &groups, const QString &error) {
        if (error.isEmpty())
            logLine(QStringLiteral("Prefetched %1 groups").arg(groups.size()));
    });
    // Each load takes the next number, starting at 1. Only a load whose number equals
    // searchLoadSequence can be dropped below; other loads are applied even while a search text is
    // set.
    const quint64 sequence = ++loadSequence;
    ContactManager::instance()->fetchAllContacts(this, [this, sequence](const QList<Contact> &list,
                                                                        const QString &error) {
        // Hidden before the error check, so the indicator also goes away after a failure.
        busyBar->hide();
        if (!error.isEmpty()) {
            logLine(QStringLiteral("Error loading contacts: ") + error);
            // Contacts already listed stay; an empty list would read as an empty address book.
            if (contacts.isEmpty())
                loadState->showFailure(QStringLiteral("Contacts could not be loaded"), error);
            return;
        }
        // A full load started by emptying the search field gives way to any search started since.
        if (sequence == searchLoadSequence && !searchText.isEmpty())
            return;
        logLine(QStringLiteral("Loaded %1 contacts").arg(list.size()));
        applyContacts(list);
    });
}

void ContactsViewController::applyContacts(const QList<Contact> &list)
{
    contacts = list;
    // Cleared for an empty list too: a successful answer without contacts must not leave the
    // loading or failure view in place.
    loadState->clear();
    rebuildRows();
    reloadListWidget();
}

void ContactsViewController::searchForPhoneNumber(const QString &number, const QString &name)
{
    // The title changes at once, before the service answers, and stays until a contact is set.
    pendingTitle = name.isEmpty() ? number : name;
    postSurfaceTitleDidChange();
    if (number.isEmpty()) {
        searchForContactByName(name);
        return;
    }
    // The search gets digits only, "+1 (555) 010-0199" becoming "15550100199", while the number as
    // given is passed on to lookupFinished().
    QString digits = number;
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    ContactManager::instance()->searchContactsByPhone(
        digits, this, [this, number, name](const QList<Contact> &found, const QString &) {
            lookupFinished(found, number, name, true);
        });
}

// An empty name ends here without a request. The title is left alone, since a pending one is set
// only by searchForPhoneNumber().
void ContactsViewController::searchForContactByName(const QString &name)
{
    if (name.isEmpty())
        return;
    ContactManager::instance()->searchContactsByName(name, this,
                                                     [this, name](const QList<Contact> &found, const QString &) {
                                                         // The empty number and the false flag tell
                                                         // lookupFinished() that this was a search by name.
                                                         lookupFinished(found, QString(), name, false);
                                                     });
}
