/*
 * Lays out the read-only contact card with absolute positions inside a scroll area and turns
 * clicks on it into signals. buildDetailViewForContact swaps in a blank content widget, keeps it
 * in cardContent and moves down the page with a y cursor: the row helpers place their widgets in
 * cardContent at y and return the y for what follows. Group names come through a callback instead,
 * and layoutGroupPills then moves the rows below to make room. The toolbar's widget buttons are
 * rebuilt with the card and matched to their catalog entries again through the id kept as object
 * name.
 */
#include "ContactsViewController.h"
#include "ContactsViewController_p.h"

#include "KTAppearance.h"
#include "KTAvatar.h"
#include "KTDesktop.h"
#include "KTImages.h"
#include "KTMainThread.h"
#include "KTPhoneKit.h"
#include "KTPlainText.h"
#include "KTServiceCatalog.h"
#include "KTSurfaceRegistry.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

using namespace ContactsUI;

namespace {
// Serves both the title lookup for a rail button and the surface id checked in
// refreshWidgetRailIcons, so the two ask about the same context.
const QString kContactContext = QStringLiteral("contact");

// Reads the appearance on each call; the returned colour does not follow a later switch between
// light and dark.
QColor actionBlue()
{
    return KTAppearance::instance()->isDark() ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
}

QColor actionGreen()
{
    return KTAppearance::instance()->isDark() ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59);
}

// The mobile number comes first and is dropped where it occurs again among the others. With mobile
// A and phone_numbers "", A, B the result is A, B. Repeats among the other numbers stay, and the
// comparison is by exact text, so two spellings of one number count as two.
QStringList phoneListOf(const Contact &c)
{
    QStringList list;
    if (!c.mobile_phone.isEmpty())
        list << c.mobile_phone;
    for (const QString &n : c.phone_numbers)
        if (!n.isEmpty() && n != c.mobile_phone)
            list << n;
    return list;
}

// The stored address as a mailto link: the whole text stays the link's path (a "?" or "#" in it
// is encoded), so a stored value cannot add headers, recipients or attachments.
QUrl mailtoUrl(const QString &address)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // DecodedMode takes the text literally, percent signs included: a stored "%41" stays those
    // three characters instead of turning into "A".
    url.setPath(address, QUrl::DecodedMode);
    return url;
}
} // namespace

// Gives at most a street part, a middle part and a country, with no separator left over for an
// empty field. City "Austin", state "TX" and zip "78701" make "Austin, TX 78701"; without the city
// it is "TX 78701". With all fields empty the result is empty, which makes the card leave out the
// whole section.
QString ContactsViewController::addressText(const Contact &c)
{
    QStringList lines;
    if (!c.address.isEmpty())
        lines << c.address;
    QString middle = c.city;
    if (!c.state.isEmpty())
        middle = middle.isEmpty() ? c.state : middle + QStringLiteral(", ") + c.state;
    if (!c.zip.isEmpty())
        middle = middle.isEmpty() ? c.zip : middle + QLatin1Char(' ') + c.zip;
    if (!middle.isEmpty())
        lines << middle;
    if (!c.country.isEmpty())
        lines << c.country;
    return lines.join(QLatin1Char('\n'));
}

// Shared by the card and the edit form. The returned widget has no parent and is not yet in the
// area: the caller fills it and then hands it over with setWidget, which takes ownership.
QWidget *ContactsViewController::replaceScrollContent(QScrollArea *area, int width, int height)
{
    if (QWidget *old = area->takeWidget()) {
        old->disconnect(this);
        disconnect(old, nullptr, this, nullptr);
        // The buttons and fields inside have their own connections to this controller. They
        // outlive this call until the deferred delete, so their signals are cut here as well.
        const auto children = old->findChildren<QObject *>();
        for (QObject *child : children)
            disconnect(child, nullptr, this, nullptr);
        old->hide();
        // Deletion waits for the event loop because a rebuild can start in the click handler of a
        // button inside the old content, as with Add Phone in the edit form.
        old->deleteLater();
    }
    auto *content = new QWidget;
    content->resize(width, height);
    return content;
}

void ContactsViewController::buildDetailViewForContact(const Contact &contact)
{
    // The pane can be narrower than 100 pixels, for instance before its first layout; the viewport
    // and then a fixed 400 stand in so that the widths below stay positive.
    int w = detailPane->width();
    if (w < 100)
        w = cardScrollArea->viewport()->width();
    if (w < 100)
        w = 400;
    // Room for the vertical scroll bar is taken off up front, so its appearance does not force a
    // horizontal one. A 500 pixel pane with a 15 pixel bar gives 485.
    w -= cardScrollArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent);

    QWidget *content = replaceScrollContent(cardScrollArea, w, 800);
    // Must be set before the first row helper runs, since they all create their widgets in
    // cardContent.
    cardContent = content;
    updateCardToolbar(contact);

    const QColor text = textColorFor(this);
    const QColor secondary = secondaryTextColorFor(this);
    QLabel *avatar = makeAvatarLabel(contactInitials(contact), 60, content);
    avatar->move(20, 20);

    const QFont nameFont = fontWith(font(), 18, 700);
    const QFont orgFont = fontWith(font(), 14, 400);
    QLabel *name = makeLabel(content, elideRight(contact.displayName(), nameFont, w - 116), nameFont, text);
    // A name on its own is centred on the 60 pixel avatar: both have their middle at y 50. With an
    // organization the name moves up to 30 and the organization follows at 54. The width w - 116
    // is the left edge of 96 plus a right margin of 20.
    const bool hasOrganization = !contact.organization.isEmpty();
    if (!hasOrganization) {
        name->setGeometry(96, 38, w - 116, 24);
    } else {
        name->setGeometry(96, 30, w - 116, 24);
        QLabel *org = makeLabel(content, elideRight(contact.organization, orgFont, w - 116), orgFont, secondary);
        org->setGeometry(96, 54, w - 116, 20);
    }

    if (!contact.groups.isEmpty()) {
        auto *row = new QWidget(content);
        row->setGeometry(96, hasOrganization ? 81 : 69, w - 116, 18);
        // The names may arrive after another card has replaced this one. The row is a child of
        // content, so testing content before use covers both pointers.
        QPointer<QWidget> guardContent(content);
        const int rowWidth = w - 116;
        ContactManager::instance()->resolveGroupNames(
            contact.groups, row, [this, guardContent, row, rowWidth](const QList<QString> &names) {
                if (!guardContent)
                    return;
                layoutGroupPills(guardContent, row, rowWidth, names);
            });
    }

    // From here y is the next free position. A section adds its header, its rows and a gap of 10,
    // and an absent section leaves y untouched.
    int y = 110;
    const int x = 20;
    const int width = w - 40;
    const QStringList phones = phoneListOf(contact);
    if (!phones.isEmpty() || !contact.user_extension.isEmpty()) {
        y = addSectionHeader(QStringLiteral("PHONE"), y, x, width);
        // Captions go by position in the list: index 0 is "mobile", index 1 is "phone 2".
        for (int i = 0; i < phones.size(); ++i)
            y = addPhoneRow(phones.at(i), i == 0 ? QStringLiteral("mobile") : QStringLiteral("phone %1").arg(i + 1), y,
                            x, width);
        if (!contact.user_extension.isEmpty())
            y = addExtensionRow(contact.user_extension, y, x, width);
        y += 10;
    }
    if (!contact.email.isEmpty()) {
        y = addSectionHeader(QStringLiteral("EMAIL"), y, x, width);
        y = addEmailRow(contact.email, y, x, width) + 10;
    }
    if (!contact.user_handle.isEmpty()) {
        y = addSectionHeader(QStringLiteral("CHAT"), y, x, width);
        y = addHandleRow(contact.user_handle, y, x, width) + 10;
    }
    const QString address = addressText(contact);
    if (!address.isEmpty()) {
        y = addSectionHeader(QStringLiteral("ADDRESS"), y, x, width);
        y = addTextBlock(address, y, x, width) + 10;
    }
    if (!contact.note.isEmpty()) {
        y = addSectionHeader(QStringLiteral("NOTES"), y, x, width);
        y = addTextBlock(contact.note, y, x, width) + 10;
    }
    if (!phones.isEmpty()) {
        // Copied because the click handlers run long after the contact reference is gone. Both
        // buttons act on the first listed number, so a contact with just an extension gets
        // neither.
        const QString first = phones.first();
        const QString contactName = contact.displayName();
        auto *seeAll = new QPushButton(KTImages::symbolIcon(QStringLiteral("phone.badge.waveform"), QColor(), 16),
                                       QStringLiteral(" See All Calls"), content);
        seeAll->setToolTip(KTPlainText::toolTip(first));
        const int w1 = std::max(seeAll->sizeHint().width() + 12, 130);
        seeAll->setGeometry(20, y + 10, w1, 28);
        connect(seeAll, &QPushButton::clicked, this, [this, first] { Q_EMIT didRequestSeeAllCallsForNumber(first); });
        auto *addNote = new QPushButton(KTImages::symbolIcon(QStringLiteral("note.text.badge.plus"), QColor(), 16),
                                        QStringLiteral(" Add Note"), content);
        addNote->setToolTip(KTPlainText::toolTip(first));
        const int w2 = std::max(addNote->sizeHint().width() + 12, 110);
        addNote->setGeometry(20 + w1 + 10, y + 10, w2, 28);
        connect(addNote, &QPushButton::clicked, this,
                [this, first, contactName] { Q_EMIT didRequestAddNoteForNumber(first, contactName); });
        y += 48;
    }
    // Pills that arrived during the build may already have grown the content.
    content->resize(w, std::max(y + 20, content->property("ktGroupBottom").toInt()));
    cardScrollArea->setWidget(content);
    // A widget put into a scroll area that is already visible stays hidden until it is shown
    // explicitly.
    content->show();
}

// Flows the pills from left to right and wraps them in steps of 21. For width 200 and text widths
// 80, 70 and 60, the pills start at 0 and 97; the third would end at 184 + 72 = 256, so it opens a
// second line. The row grows from 18 to 39, and what lies below moves down by 21.
void ContactsViewController::layoutGroupPills(QWidget *content, QWidget *row, int width, const QList<QString> &names)
{
    if (names.isEmpty()) {
        // Hidden at once because deleteLater acts only when control is back in the event loop.
        row->hide();
        row->deleteLater();
        return;
    }
    const QFont pillFont = fontWith(font(), 10, 400);
    const QFontMetrics fm(pillFont);
    QColor pillColour = textColorFor(this);
    pillColour.setAlphaF(0.4);
    const QString style =
        QStringLiteral("QLabel{border:1px solid %1;border-radius:%2px;color:%1;}").arg(rgbaString(pillColour)).arg(9);
    int x = 0, top = 0;
    for (const QString &name : names) {
        const int a = fm.horizontalAdvance(name);
        // The test for x > 0 keeps a pill wider than the row on its current empty line instead of
        // leaving a blank one above it.
        if (x + a + 12 > width && x > 0) {
            top += 21;
            x = 0;
        }
        auto *pill = new QLabel(row);
        pill->setTextFormat(Qt::PlainText); // group names are the service's text
        pill->setText(name);
        pill->setFont(pillFont);
        pill->setAlignment(Qt::AlignCenter);
        pill->setGeometry(x, top, a + 12, 18);
        pill->setStyleSheet(style);
        // Needed when the card is already on screen: a child added to a visible parent does not
        // appear by itself.
        pill->show();
        x += a + 17;
    }
    const int oldHeight = row->height();
    const int newHeight = top + 18;
    const int d = newHeight - oldHeight;
    const int rowTop = row->y();
    row->resize(row->width(), newHeight);
    // A y position within content, including a margin: a row at 81 that is 39 high gives 132.
    content->setProperty("ktGroupBottom", rowTop + newHeight + 12);
    if (d != 0) {
        const auto children = content->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        // Measured against the old height, so the avatar and name keep their place. With the row
        // at 81 and 18 high, a header at 110 moves and the name at 30 does not. Direct children
        // suffice, as nested widgets move with their parent.
        for (QWidget *child : children)
            if (child != row && child->y() > rowTop + oldHeight)
                child->move(child->x(), child->y() + d);
        content->resize(content->width(), content->height() + d);
    }
}

int ContactsViewController::addSectionHeader(const QString &title, int y, int x, int width)
{
    QLabel *label = makeLabel(cardContent, title, fontWith(font(), 11, 700), secondaryTextColorFor(this));
    label->setGeometry(x, y, width, 16);
    return y + 20;
}

int ContactsViewController::addTextBlock(const QString &text, int y, int x, int width)
{
    const QFont rowFont = fontWith(font(), 13, 400);
    QLabel *label = makeLabel(cardContent, text, rowFont, textColorFor(this));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Measures with the same font and width as the label; the height of 100000 just keeps the
    // rectangle from limiting the wrapped text. A measured 45 gives a label of 49 and a return
    // value of y + 53.
    const int h = QFontMetrics(rowFont).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
    const int height = std::max(h + 4, 20);
    label->setGeometry(x, y, width, height);
    return y + height + 4;
}

namespace {
// A row's text label: selectable, as wide as its text allows.
QLabel *rowLabel(QWidget *parent, const QString &text, const QFont &font, const QColor &colour, int x, int y,
                 int width, int reserve)
{
    QLabel *label = makeLabel(parent, text, font, colour);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The reserve keeps room for the buttons at the right. With width 360 and reserve 80, a 100
    // pixel text gets 108, while a 400 pixel text is held to 280. Callers place their buttons from
    // the resulting width.
    const int w = std::min(width - reserve, QFontMetrics(font).horizontalAdvance(text) + 8);
    label->setGeometry(x, y, w, 20);
    return label;
}

void subLabel(QWidget *parent, const QString &text, const QFont &font, const QColor &colour, int x, int y)
{
    QLabel *label = makeLabel(parent, text, font, colour);
    label->setGeometry(x, y + 18, 100, 14);
}
} // namespace

int ContactsViewController::addPhoneRow(const QString &number, const QString &sub, int y, int x, int width)
{
    const QColor text = textColorFor(this);
    // Formatting is for display. The buttons and the emitted signals carry the number as stored.
    const QString shown = KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(number));
    QLabel *label = rowLabel(cardContent, shown, fontWith(font(), 13, 400), text, x, y, width, 80);
    QToolButton *call = makeActionButton(cardContent, QStringLiteral("phone.fill"), text, number);
    call->move(x + label->width() + 8, y - 4);
    connect(call, &QToolButton::clicked, this, [this, number] {
        if (!number.isEmpty())
            Q_EMIT didRequestCallToNumber(number);
    });
    QToolButton *message = makeActionButton(cardContent, QStringLiteral("message.fill"), text, number);
    message->move(x + label->width() + 40, y - 4);
    connect(message, &QToolButton::clicked, this, [this, number] {
        if (!number.isEmpty())
            Q_EMIT didRequestTextToNumber(number);
    });
    subLabel(cardContent, sub, fontWith(font(), 11, 400), secondaryTextColorFor(this), x, y);
    // The caption ends 32 below y, which leaves 4 before the next row.
    return y + 36;
}

int ContactsViewController::addExtensionRow(const QString &extension, int y, int x, int width)
{
    const QColor text = textColorFor(this);
    // The "x" is shown but not dialled: the call signal sends the bare extension.
    QLabel *label =
        rowLabel(cardContent, QStringLiteral("x%1").arg(extension), fontWith(font(), 13, 400), text, x, y, width, 80);
    QToolButton *call = makeActionButton(cardContent, QStringLiteral("phone.fill"), text, extension);
    call->move(x + label->width() + 8, y - 4);
    connect(call, &QToolButton::clicked, this, [this, extension] {
        if (!extension.isEmpty())
            Q_EMIT didRequestCallToNumber(extension);
    });
    subLabel(cardContent, QStringLiteral("extension"), fontWith(font(), 11, 400), secondaryTextColorFor(this), x, y);
    return y + 36;
}

int ContactsViewController::addEmailRow(const QString &address, int y, int x, int width)
{
    const QFont rowFont = fontWith(font(), 13, 400);
    // Taken from the full address, before it is shortened to fit.
    const int labelWidth = std::min(width - 50, QFontMetrics(rowFont).horizontalAdvance(address) + 8);
    QLabel *label = rowLabel(cardContent, elideRight(address, rowFont, labelWidth), rowFont, textColorFor(this), x, y,
                             width, 50);
    // rowLabel sized itself to the possibly shortened text; the label goes back to labelWidth,
    // from which the button's position is computed.
    label->resize(labelWidth, 20);
    QToolButton *mail = makeActionButton(cardContent, QStringLiteral("envelope.fill"), actionBlue(), address);
    mail->move(x + labelWidth + 8, y - 4);
    // The handler itself does not use the controller, but naming it as context lets
    // replaceScrollContent cut the connection.
    connect(mail, &QToolButton::clicked, this, [address] {
        if (address.isEmpty())
            return;
        const QUrl url = mailtoUrl(address);
        if (url.isValid())
            KTDesktop::openUrl(url);
    });
    return y + 24;
}

int ContactsViewController::addHandleRow(const QString &handle, int y, int x, int width)
{
    // The "@" is added for display when it is missing; both signals pass the handle on unchanged.
    const QString shown = handle.startsWith(QLatin1Char('@')) ? handle : QStringLiteral("@%1").arg(handle);
    QLabel *label = rowLabel(cardContent, shown, fontWith(font(), 13, 400), textColorFor(this), x, y, width, 50);
    QToolButton *chat = makeActionButton(cardContent, QStringLiteral("message.fill"), actionGreen(), handle);
    chat->move(x + label->width() + 8, y - 4);
    connect(chat, &QToolButton::clicked, this, [this, handle] {
        if (!handle.isEmpty())
            Q_EMIT didRequestChatWithHandle(handle);
    });
    QToolButton *video = makeActionButton(cardContent, QStringLiteral("video.fill"), actionBlue(), handle);
    video->move(x + label->width() + 40, y - 4);
    connect(video, &QToolButton::clicked, this, [this, handle] {
        if (!handle.isEmpty())
            Q_EMIT didRequestVideoWithHandle(handle);
    });
    return y + 24;
}

void ContactsViewController::updateCardToolbar(const Contact &contact)
{
    cardToolbarLabel->setText(contact.displayName());
    for (QToolButton *button : std::as_const(widgetRailButtons)) {
        // Taken out of the layout right away, so the insert positions counted from zero below are
        // correct before the old buttons are really deleted.
        cardToolbarButtons->removeWidget(button);
        button->hide();
        button->deleteLater();
    }
    widgetRailButtons.clear();
    // Widgets are requested by contact uuid, so a contact without one gets an empty rail.
    if (!contactWidgets.isEmpty() && !contact.uuid.isEmpty()) {
        const QColor secondary = secondaryTextColorFor(this);
        for (const Entry &entry : std::as_const(contactWidgets)) {
            if (!entry)
                continue;
            auto *button = new QToolButton(cardToolbar);
            button->setAutoRaise(true);
            button->setFixedSize(22, 22);
            const QPixmap icon = KTServiceCatalog::iconForEntry(entry, 14, secondary);
            if (!icon.isNull()) {
                button->setIcon(QIcon(icon));
                button->setIconSize(QSize(14, 14));
            } else {
                button->setText(entry->iconFallback.isEmpty() ? QString(QChar(0x25FB)) : entry->iconFallback);
                button->setFont(fontWith(font(), 13, 400));
            }
            const auto context = entry->contextWithID(kContactContext);
            const QString title =
                context && !context->title.isEmpty() ? context->title : entry->displayTitle();
            button->setToolTip(KTPlainText::toolTip(
                entry->description.isEmpty() ? title : QStringLiteral("%1\n%2").arg(title, entry->description)));
            button->setAccessibleName(title);
            // refreshWidgetRailIcons reads this name back as the entry id; changing it would stop
            // the button from being tinted.
            button->setObjectName(entry->id);
            const QString id = entry->id;
            connect(button, &QToolButton::clicked, this, [this, id] { widgetRailClicked(id); });
            // The list size is the next index, which puts the rail in entry order ahead of
            // whatever else the layout holds.
            cardToolbarButtons->insertWidget(widgetRailButtons.size(), button);
            widgetRailButtons.append(button);
        }
    }
    refreshWidgetRailIcons();
}

// A button gets the accent colour while its entry's surface has a host, and the secondary colour
// otherwise. An entry the catalog no longer knows leaves its button as it is.
void ContactsViewController::refreshWidgetRailIcons()
{
    const QColor secondary = secondaryTextColorFor(this);
    for (QToolButton *button : std::as_const(widgetRailButtons)) {
        const Entry entry = KTServiceCatalog::instance()->entryWithID(button->objectName());
        if (!entry)
            continue;
        const bool shown = KTSurfaceRegistry::instance()->hostForSurface(
                               KTServiceCatalog::surfaceIDForEntryInContext(entry, kContactContext)) != nullptr;
        const QColor colour = shown ? KTAppearance::accentColor() : secondary;
        const QPixmap icon = KTServiceCatalog::iconForEntry(entry, 14, colour);
        if (!icon.isNull()) {
            button->setIcon(QIcon(icon));
        } else {
            // Without an icon the button shows text, so the colour has to go through the palette.
            QPalette pal = button->palette();
            pal.setBrush(QPalette::All, QPalette::ButtonText, colour);
            button->setPalette(pal);
        }
    }
}

// The entry is looked up at click time, since the catalog may have changed after the button was
// made. With no contact, or one without a uuid, the click just beeps.
void ContactsViewController::widgetRailClicked(const QString &entryID)
{
    const Entry entry = KTServiceCatalog::instance()->entryWithID(entryID);
    if (!entry)
        return;
    if (currentContact && !currentContact->uuid.isEmpty()) {
        requestWidgetForContact(entry, *currentContact);
        // Comes after the request, so that a surface opened in response can already count as
        // shown.
        performOnMainThreadGuarded(this, [this] { refreshWidgetRailIcons(); });
    } else {
        QApplication::beep();
    }
}

void ContactsViewController::requestWidgetForContact(const Entry &entry, const Contact &contact)
{
    qInfo().noquote() << QStringLiteral("[ContactsViewController] Opening widget %1 for contact %2")
                             .arg(entry->displayTitle(), contact.uuid);
    Q_EMIT didRequestWidget(entry->id, contact.uuid, contact.displayName());
}
