/*
 * Fills a side tile with one number's notes by way of a single status label and a column of cards.
 * load() builds the header, the scroll area and the "Loading" text, then requests the notes; the
 * reply handler keeps the usable entries, sorts them and swaps the status text for cards. A failed
 * or empty reply leaves the label in place with a different message. Because the handler writes to
 * widgets made while building the frame, the frame has to exist before the request is sent. Text
 * fields are read through one helper that treats a value of the wrong type as missing.
 */
#include "ApptNotesTileController.h"

#include "AppointmentManager.h"
#include "ApptError.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "ApptNotesTileController_p.h"
#include "ApptTileFrame.h"
#include "KTAppearance.h"
#include "KTJson.h"

#include <QDateTime>
#include <QFrame>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// A card of one note, so that a style sheet can address it alone.
class ApptNoteCard : public QFrame
{
public:
    using QFrame::QFrame;
};

// The text of a string value, else the default (other types count as missing).
QString noteString(const QVariantMap &note, const QString &key, const QString &fallback = QString())
{
    const QVariant value = note.value(key);
    return KTJson::isString(value) ? value.toString() : fallback;
}

QString cardStyle()
{
    // The border is matched through the object name: the card class has no Q_OBJECT, so Qt's style
    // engine sees its class name as QFrame. A bare QFrame selector would also draw a border around
    // QFrame-based children of the card. HexArgb keeps the separator colour's alpha, which the
    // default name() would drop.
    return QStringLiteral("ApptNoteCard, QFrame#apptNoteCard { border: 1px solid %1; border-radius: 6px; }")
        .arg(apptColor(ApptColorRole::Separator).name(QColor::HexArgb));
}
} // namespace

ApptNotesTileController::ApptNotesTileController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptNotesTileController::~ApptNotesTileController()
{
    // The widgets are owned through Qt's parent chain and go with the QWidget base, so the private
    // object is what needs deleting by hand.
    delete d;
}

void ApptNotesTileController::load()
{
    d->buildFrame();
    d->fetchNotes();
}

void ApptNotesTileController::Private::buildFrame()
{
    auto *layout = new QVBoxLayout(q);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    const QString title = q->name.isEmpty() ? QStringLiteral("Notes") : QStringLiteral("Notes \u2014 %1").arg(q->name);
    // onClose is looked up at the click, so it may be set or replaced after the tile is built.
    titleLabel = apptAddTileHeader(q, layout, title, -1, nullptr, &closeButton, [this] {
        if (q->onClose)
            q->onClose();
    });
    scrollArea = apptTileScrollArea(q);
    layout->addWidget(scrollArea, 1);
    page = new QWidget;
    page->setAutoFillBackground(false);
    contentLayout = new QVBoxLayout(page);
    contentLayout->setContentsMargins(12, 10, 12, 10);
    contentLayout->setSpacing(10);
    contentLayout->setAlignment(Qt::AlignTop);
    statusLabel = new ApptLabel(QStringLiteral("Loading notes\u2026"), 12.5, 300, ApptColorRole::SecondaryText, page);
    statusLabel->setWordWrap(true);
    statusLabel->setAlignment(Qt::AlignCenter);
    // The stretches on either side hold the status text in the middle of the page; buildCards()
    // takes both out again.
    contentLayout->addStretch();
    contentLayout->addWidget(statusLabel);
    contentLayout->addStretch();
    // The page has no parent until here, where the scroll area takes ownership of it. Its layout
    // is set beforehand, as QScrollArea requires.
    scrollArea->setWidget(page);
}

void ApptNotesTileController::Private::fetchNotes()
{
    // The callback reads the private state, so it must not run once the tile's destructor has
    // deleted that state.
    AppointmentManager::instance()->fetchNotesForNumber(
        q->number, q, [this](const QVariant &reply, const ApptError &error) { showNotes(reply, error); });
}

void ApptNotesTileController::Private::showNotes(const QVariant &reply, const ApptError &error)
{
    if (error.isError) {
        statusLabel->setText(error.text(QStringLiteral("Could not load notes.")));
        return;
    }
    // A reply without an error can still have the wrong shape; it is reported as a failure, not as
    // an empty list.
    if (!KTJson::isList(reply)) {
        statusLabel->setText(QStringLiteral("Could not load notes."));
        return;
    }
    notes.clear();
    // Entries that are not JSON objects are skipped, so a list holding nothing else ends up as "No
    // notes for this customer."
    for (const QVariant &value : reply.toList()) {
        if (KTJson::isMap(value))
            notes.append(value.toMap());
    }
    sortNewestFirst(notes);
    if (notes.isEmpty()) {
        statusLabel->setText(QStringLiteral("No notes for this customer."));
        return;
    }
    statusLabel->hide();
    buildCards();
}

void ApptNotesTileController::Private::sortNewestFirst(QList<QVariantMap> &list)
{
    // The comparison is on text, which matches time order for zero-padded ISO values:
    // "2024-03-05T09:00:00" sorts ahead of "2024-02-28T17:00:00". A missing value reads as the
    // empty string, the smallest text, and so lands at the end.
    std::stable_sort(list.begin(), list.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return QString::compare(noteString(a, QStringLiteral("dateTime")), noteString(b, QStringLiteral("dateTime")),
                                Qt::CaseSensitive)
               > 0;
    });
}

QString ApptNotesTileController::Private::metaLine(const QVariantMap &note)
{
    const QString author = noteString(note, QStringLiteral("authorName"), QStringLiteral("Unknown"));
    const QString dateTime = noteString(note, QStringLiteral("dateTime"));
    // Shorter text cannot hold a full date and time, so the line shows the author alone.
    if (dateTime.size() < 19)
        return author;
    // Whatever follows the seconds, such as a fraction or a zone suffix, is cut off and the clock
    // time is shown unconverted: "2024-03-05T14:30:00Z" gives "Mar 5, 2024 at 2:30 PM" in a US
    // English locale.
    const QDateTime when = QDateTime::fromString(dateTime.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!when.isValid())
        return author;
    const QLocale locale;
    // Both values go into one arg() call, so a "%2" inside an author's name is not taken for a
    // placeholder.
    return QStringLiteral("%1 \u00b7 %2").arg(author, locale.toString(when.date(), QStringLiteral("MMM d, yyyy"))
                                                          + QStringLiteral(" at ")
                                                          + locale.toString(when.time(), QLocale::ShortFormat));
}

void ApptNotesTileController::Private::buildCards()
{
    if (notes.isEmpty())
        return;
    // takeAt() hands the layout item to the caller, and deleting the item does not delete its
    // widget, hence the two separate deletions. The status label is spared because the member
    // pointer to it stays in use.
    while (QLayoutItem *item = contentLayout->takeAt(0)) {
        if (QWidget *w = item->widget(); w && w != statusLabel)
            w->deleteLater();
        delete item;
    }
    for (const QVariantMap &note : std::as_const(notes)) {
        auto *card = new ApptNoteCard(page);
        card->setObjectName(QStringLiteral("apptNoteCard"));
        card->setStyleSheet(cardStyle());
        // With the card as context the connection ends when the card is destroyed, so the captured
        // pointer is not used afterwards. The colour is fixed inside the style text, so a new
        // appearance needs a new sheet.
        QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, card,
                         [card] { card->setStyleSheet(cardStyle()); });
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(10, 8, 10, 8);
        cardLayout->setSpacing(4);
        cardLayout->addWidget(new ApptLabel(metaLine(note), 10.5, 400, ApptColorRole::SecondaryText, card));
        auto *text = new ApptLabel(noteString(note, QStringLiteral("noteText")), 12.5, 400,
                                   ApptColorRole::PrimaryText, card);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        cardLayout->addWidget(text);
        contentLayout->addWidget(card);
    }
    // The hidden label returns to the layout below the cards, where it takes no room, and the
    // stretch after it pushes the cards to the top.
    contentLayout->addWidget(statusLabel);
    contentLayout->addStretch();
    scrollArea->verticalScrollBar()->setValue(0);
}
