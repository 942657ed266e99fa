/*
 * Finds the contact behind a phone number and draws it as a card with buttons to call, message,
 * chat or start a video call. load() puts up the frame with a status line, then asks the lookup
 * callback or the appointment service. The answer ends either as text in the status line or in
 * showContact(), which parses the map and marks the card as found. buildCard() then replaces the
 * whole page inside the scroll area, and does so again when the appearance changes, so a page must
 * not hold state that has to outlive it.
 */
#include "ApptContactTileController.h"

#include "AppointmentManager.h"
#include "ApptContactTileController_p.h"
#include "ApptError.h"
#include "ApptHelpers.h"
#include "ApptLabel.h"
#include "ApptTileFrame.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTJson.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

namespace {
// A string value, else empty (numbers, booleans, null and objects read as empty).
QString contactMapString(const QVariantMap &map, const QString &key)
{
    // The type is tested first because QVariant would turn a number into text: a mobile_phone sent
    // as the number 5550100 reads as empty here.
    const QVariant value = map.value(key);
    return KTJson::isString(value) ? value.toString() : QString();
}

// A stored number's key: ASCII digits, the leading 1 of exactly 11 dropped.
QString numberKey(const QString &text)
{
    // The range test takes only 0 to 9, whereas QChar::isDigit() would also accept digits of other
    // scripts. "+1 (555) 010-0199" gives 15550100199, which is 11 long and starts with 1, so the
    // key is 5550100199.
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    // Ten digits that start with 1, or twelve, are left as they are.
    if (digits.size() == 11 && digits.startsWith(QLatin1Char('1')))
        digits.remove(0, 1);
    return digits;
}

// A group name in a thin rounded outline.
class PillLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // Replaces QLabel's own drawing completely, so the text has to be drawn here too. The size
    // hint still comes from QLabel, and buildCard() relies on it to measure the pill.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = apptColor(ApptColorRole::TertiaryText);
        painter.setPen(QPen(color, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the middle of the 1 wide pen on pixel centres and keeps the
        // stroke inside the widget. At the height of 17 set in buildCard() the outline is 16 high,
        // so a radius of 8.5 makes the ends fully round.
        painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 8.5, 8.5, Qt::AbsoluteSize);
        painter.setFont(font());
        painter.setPen(color);
        painter.drawText(contentsRect(), Qt::AlignCenter, text());
    }
};
} // namespace

// Missing or wrongly typed text fields become empty strings, and the card code leaves out empty
// parts, so a sparse map is fine.
ContactCard ContactCard::fromMap(const QVariantMap &map)
{
    ContactCard c;
    c.firstname = contactMapString(map, QStringLiteral("firstname"));
    c.lastname = contactMapString(map, QStringLiteral("lastname"));
    c.organization = contactMapString(map, QStringLiteral("organization"));
    c.mobilePhone = contactMapString(map, QStringLiteral("mobile_phone"));
    c.email = contactMapString(map, QStringLiteral("email"));
    c.address = contactMapString(map, QStringLiteral("address"));
    c.city = contactMapString(map, QStringLiteral("city"));
    c.state = contactMapString(map, QStringLiteral("state"));
    c.zip = contactMapString(map, QStringLiteral("zip"));
    c.country = contactMapString(map, QStringLiteral("country"));
    c.note = contactMapString(map, QStringLiteral("note"));
    c.userHandle = contactMapString(map, QStringLiteral("user_handle"));
    c.userExtension = contactMapString(map, QStringLiteral("user_extension"));
    const QVariant flag = map.value(QStringLiteral("organization_flag"));
    c.organizationFlag = !KTJson::isNull(flag) && KTJson::toBool(flag, false);
    for (const QVariant &group : KTJson::listValue(map, QStringLiteral("groups"))) {
        if (!KTJson::isMap(group))
            continue;
        // Groups without a name are dropped, otherwise the card would show an empty pill.
        const QString groupName = contactMapString(group.toMap(), QStringLiteral("name"));
        if (!groupName.isEmpty())
            c.groupNames << groupName;
    }
    // The numbers may come as a list or as JSON text holding one, such as "[\"5550100\"]". Text is
    // parsed first so that both forms reach the same loop; anything that is no list then leaves
    // phoneNumbers empty.
    QVariant numbers = map.value(QStringLiteral("phone_numbers"));
    if (KTJson::isString(numbers))
        numbers = KTJson::parse(numbers.toString().toUtf8());
    if (KTJson::isList(numbers)) {
        for (const QVariant &n : numbers.toList())
            c.phoneNumbers << KTJson::toString(n);
    }
    return c;
}

// A name with ten or more digits counts as a phone number and gives its first three digits: "(555)
// 010-0199" becomes "555". Otherwise the first letters of the first two words are used, so "Ann
// Marie Lee" becomes "AM".
QString contactInitials(const QString &name)
{
    QString digits;
    for (const QChar c : name) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    if (digits.size() >= 10)
        return digits.left(3);
    QString initials;
    // Skipping empty parts is what makes at(0) valid below. A blank name yields no parts at all
    // and ends as "?".
    for (const QString &part : name.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (initials.size() >= 2)
            break;
        initials += part.at(0).toUpper();
    }
    return initials.isEmpty() ? QStringLiteral("?") : initials;
}

// The pixmap has twice the pixels but a device pixel ratio of 2, so painting still uses
// coordinates from 0 to size: size 56 gives 112 pixels a side.
QPixmap contactAvatarPixmap(const QString &initials, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fixed seed 0 keeps the hue independent of the per-process hash seed, so equal initials
    // share a colour. The remainder is 0 to 359, which keeps the hue below 1 as fromHsvF() needs;
    // 90 gives 0.25.
    const double hue = double(qHash(initials, 0) % 360u) / 360.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsvF(float(hue), 0.5f, 0.7f, 1.0f));
    const QRectF rect(0, 0, size, size);
    painter.drawEllipse(rect);
    painter.setPen(Qt::white);
    // Three characters, as from a phone number, get the smaller factor to fit the circle: at size
    // 56 about 16.8 instead of 21.3.
    painter.setFont(apptFont(size * (initials.size() <= 2 ? 0.38 : 0.3), 700));
    painter.drawText(rect, Qt::AlignCenter, initials);
    return pixmap;
}

ApptContactTileController::ApptContactTileController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptContactTileController::~ApptContactTileController()
{
    delete d;
}

void ApptContactTileController::load()
{
    // The frame has to come first, because the answer writes to the status label or puts a page
    // into the scroll area, even if the callback answers at once.
    d->buildFrame();
    d->fetchContact();
}

void ApptContactTileController::Private::buildFrame()
{
    auto *layout = new QVBoxLayout(q);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);
    openButton = apptSmallButton(QStringLiteral("Open in Contacts \u2197"), q);
    // The callback and displayName() are read at the click, so the button passes on the given name
    // before a contact is found and the card's name afterwards.
    QObject::connect(openButton, &QPushButton::clicked, q, [this] {
        if (q->onOpenInContacts)
            q->onOpenInContacts(q->number, displayName());
    });
    titleLabel = apptAddTileHeader(q, layout, QStringLiteral("Contact"), 8, openButton, &closeButton, [this] {
        if (q->onClose)
            q->onClose();
    });
    scrollArea = apptTileScrollArea(q);
    layout->addWidget(scrollArea, 1);
    // Created without a parent, since setWidget() below makes the scroll area its owner.
    page = new QWidget;
    page->setAutoFillBackground(false);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(14, 0, 14, 0);
    // Sits on this first page only and goes away with it when buildCard() puts in the card.
    statusLabel = new ApptLabel(QStringLiteral("Looking up contact\u2026"), 12.5, 300, ApptColorRole::SecondaryText,
                                page);
    statusLabel->setWordWrap(true);
    statusLabel->setAlignment(Qt::AlignCenter);
    pageLayout->addWidget(statusLabel);
    scrollArea->setWidget(page);
    // Colours are fixed into icons, palettes and the avatar while the card is built, so a new
    // appearance needs a rebuild. Before a contact is found the call returns at once.
    QObject::connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, q, [this] { buildCard(); });
}

// A lookup callback takes the place of the service search entirely: its empty map means not found,
// and the service is not asked as well.
void ApptContactTileController::Private::fetchContact()
{
    const QString notFound = QStringLiteral("No contact found for %1").arg(apptFormatPhoneNumber(q->number));
    if (q->lookupContact) {
        q->lookupContact(q->number, q, [this, notFound](const QVariantMap &contact) {
            if (contact.isEmpty()) {
                if (statusLabel)
                    statusLabel->setText(notFound);
            }
            else {
                showContact(contact);
            }
        });
        return;
    }
    AppointmentManager::instance()->searchContactsByMobile(
        q->number, q, [this](const QVariant &reply, const ApptError &error) { showSearchReply(reply, error); });
}

// Accepts a list of contacts or a single one. List items that are not maps are skipped, so a list
// with none left reads as no contact found.
void ApptContactTileController::Private::showSearchReply(const QVariant &reply, const ApptError &error)
{
    if (error.isError) {
        statusLabel->setText(error.text(QStringLiteral("Could not look up the contact.")));
        return;
    }
    QList<QVariantMap> candidates;
    if (KTJson::isList(reply)) {
        for (const QVariant &v : reply.toList()) {
            if (KTJson::isMap(v))
                candidates << v.toMap();
        }
    } else if (KTJson::isMap(reply)) {
        candidates << reply.toMap();
    }
    if (candidates.isEmpty()) {
        statusLabel->setText(QStringLiteral("No contact found for %1").arg(apptFormatPhoneNumber(q->number)));
        return;
    }
    // The stored number is reduced to its key and compared with the end of the wanted one, so
    // "(555) 010-0199" matches 15550100199. The wanted number is not reduced here and has to
    // arrive as plain digits. An empty key is refused because endsWith() is true for an empty
    // string.
    const auto matches = [this](const QString &stored) {
        const QString key = numberKey(stored);
        return !key.isEmpty() && q->number.endsWith(key);
    };
    for (const QVariantMap &candidate : std::as_const(candidates)) {
        const ContactCard parsed = ContactCard::fromMap(candidate);
        if (matches(parsed.mobilePhone) || std::any_of(parsed.phoneNumbers.cbegin(), parsed.phoneNumbers.cend(), matches)) {
            showContact(candidate);
            return;
        }
    }
    // With no stored number matching, the first candidate is still shown instead of the not-found
    // text.
    showContact(candidates.constFirst());
}

void ApptContactTileController::Private::showContact(const QVariantMap &contact)
{
    card = ContactCard::fromMap(contact);
    // Must be set before buildCard(), which does nothing without it, and displayName() reads the
    // card only once it is true.
    found = true;
    if (statusLabel)
        statusLabel->hide();
    buildCard();
}

// Before a contact is found this is the given name or else the formatted number. Afterwards only
// the card counts: first and last name, then the organization, then "Unknown". A lone last name
// gets no leading space.
QString ApptContactTileController::Private::displayName() const
{
    if (!found)
        return q->name.isEmpty() ? apptFormatPhoneNumber(q->number) : q->name;
    QString text = card.firstname;
    if (!card.lastname.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + card.lastname;
    if (text.isEmpty())
        text = card.organization;
    return text.isEmpty() ? QStringLiteral("Unknown") : text;
}

// Separators are added only after text already on the line: "Springfield", "IL" and "62701" give
// "Springfield, IL 62701", while a zip alone stands bare. Empty parts leave no blank line, and
// with nothing set the result is empty, which makes buildCard() omit the section.
QString ApptContactTileController::Private::addressText() const
{
    QStringList lines;
    if (!card.address.isEmpty())
        lines << card.address;
    QString line = card.city;
    if (!card.state.isEmpty())
        line += (line.isEmpty() ? QString() : QStringLiteral(", ")) + card.state;
    if (!card.zip.isEmpty())
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + card.zip;
    if (!line.isEmpty())
        lines << line;
    if (!card.country.isEmpty())
        lines << card.country;
    return lines.join(QLatin1Char('\n'));
}

void ApptContactTileController::Private::addSectionHeader(QVBoxLayout *layout, const QString &title)
{
    layout->addWidget(new ApptLabel(title, 10.5, 600, ApptColorRole::TertiaryText, page));
    layout->addSpacing(3);
    auto *line = new QFrame(page);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    palette.setBrush(QPalette::All, QPalette::Window, apptColor(ApptColorRole::Separator));
    line->setPalette(palette);
    // The line is just this one pixel high frame filled with its Window brush; without auto-fill
    // the brush would not be painted.
    line->setAutoFillBackground(true);
    layout->addWidget(line);
    layout->addSpacing(7);
}

void ApptContactTileController::Private::addValueRow(QVBoxLayout *layout, const QString &value, const QString &subLabel)
{
    auto *label = new ApptLabel(value, 13, 400, ApptColorRole::PrimaryText, page);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    if (!subLabel.isEmpty())
        layout->addWidget(new ApptLabel(subLabel, 10.5, 400, ApptColorRole::SecondaryText, page));
    layout->addSpacing(8);
}

// The icon is coloured for the current appearance, and the rebuild in buildCard() is what renews
// it.
QPushButton *ApptContactTileController::Private::makeIconButton(QWidget *parent, const QString &symbol,
                                                                const QString &toolTip, ApptColorRole role)
{
    auto *button = new QPushButton(parent);
    button->setFixedSize(26, 26);
    button->setIcon(KTImages::symbolIcon(symbol, apptColor(role), 14));
    button->setToolTip(toolTip);
    return button;
}

// Only the label shows the formatted number. The tooltips and both callbacks get the stored text
// unchanged.
void ApptContactTileController::Private::addPhoneRow(QVBoxLayout *layout, const QString &stored, const QString &subLabel)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    auto *label = new ApptLabel(apptFormatPhoneNumber(stored), 13, 400, ApptColorRole::PrimaryText, page);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->elideMode = Qt::ElideNone;
    row->addWidget(label);
    row->addSpacing(4);
    QPushButton *call = makeIconButton(page, QStringLiteral("phone.fill"), stored);
    QPushButton *message = makeIconButton(page, QStringLiteral("message.fill"), stored);
    // The number is captured by value, so the button keeps its own even when the card is parsed
    // again.
    QObject::connect(call, &QPushButton::clicked, q, [this, stored] {
        if (q->onCall && !stored.isEmpty())
            q->onCall(stored);
    });
    QObject::connect(message, &QPushButton::clicked, q, [this, stored] {
        if (q->onMessage && !stored.isEmpty())
            q->onMessage(stored, displayName());
    });
    row->addWidget(call);
    row->addWidget(message);
    row->addStretch();
    layout->addLayout(row);
    if (!subLabel.isEmpty())
        layout->addWidget(new ApptLabel(subLabel, 10.5, 400, ApptColorRole::SecondaryText, page));
    layout->addSpacing(subLabel.isEmpty() ? 4 : 8);
}

void ApptContactTileController::Private::addHandleRow(QVBoxLayout *layout)
{
    const QString handle = card.userHandle;
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    // The "@" is added for display only: a stored "sam" reads "@sam" on the card, while the
    // callbacks receive "sam".
    auto *label = new ApptLabel(handle.startsWith(QLatin1Char('@')) ? handle : QLatin1Char('@') + handle, 13, 400,
                                ApptColorRole::PrimaryText, page);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->elideMode = Qt::ElideNone;
    row->addWidget(label);
    row->addSpacing(4);
    QPushButton *chat = makeIconButton(page, QStringLiteral("message.fill"), handle, ApptColorRole::Green);
    QPushButton *video = makeIconButton(page, QStringLiteral("video.fill"), handle, ApptColorRole::Blue);
    QObject::connect(chat, &QPushButton::clicked, q, [this, handle] {
        if (q->onChatWithHandle && !handle.isEmpty())
            q->onChatWithHandle(handle);
    });
    QObject::connect(video, &QPushButton::clicked, q, [this, handle] {
        if (q->onVideoWithHandle && !handle.isEmpty())
            q->onVideoWithHandle(handle);
    });
    row->addWidget(chat);
    row->addWidget(video);
    row->addStretch();
    layout->addLayout(row);
    layout->addSpacing(4);
}

void ApptContactTileController::Private::buildCard()
{
    if (!found)
        return;
    // Read while the old page is still in place, so that a rebuild can return to the same position
    // at the end.
    const int scroll = scrollArea->verticalScrollBar()->value();
    QWidget *old = page;
    // The page field has to point to the new widget before any add function runs, because they
    // take it as the parent of what they create.
    page = new QWidget;
    page->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 10);
    layout->setSpacing(0);

    const QString shownName = displayName();
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *avatar = new QLabel(page);
    avatar->setFixedSize(56, 56);
    avatar->setPixmap(contactAvatarPixmap(contactInitials(shownName), 56));
    header->addWidget(avatar, 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    names->setContentsMargins(0, 4, 0, 0);
    names->addWidget(new ApptLabel(shownName, 17, 700, ApptColorRole::PrimaryText, page));
    // A card flagged as an organization gets no second line with the organization under the name.
    if (!card.organization.isEmpty() && !card.organizationFlag)
        names->addWidget(new ApptLabel(card.organization, 13, 400, ApptColorRole::SecondaryText, page));
    names->addStretch();
    header->addLayout(names, 1);
    header->addSpacing(10);
    layout->addLayout(header);

    if (!card.groupNames.isEmpty()) {
        auto *pills = new QHBoxLayout;
        pills->setSpacing(6);
        // The 32 is the card's left and right margin of 16 each. The floor of 120 leaves room for
        // pills while the viewport is still very narrow.
        const int available = qMax(120, scrollArea->viewport()->width() - 32);
        int used = 0;
        for (const QString &group : std::as_const(card.groupNames)) {
            auto *pill = new PillLabel(group, page);
            pill->setFont(apptFont(10, 400));
            pill->setContentsMargins(7, 1, 7, 1);
            pill->setFixedHeight(17);
            const int width = pill->sizeHint().width();
            // The used width includes a gap of 6 after each pill. With 120 available, widths 50
            // and 40 bring it to 102, so a third of 30 would reach 132 and is dropped. The loop
            // stops there, so later groups are not tried even if shorter.
            if (used + width > available) {
                // The pill is already a child of the page but in no layout yet; left alive, it
                // would show up at the page's corner.
                delete pill;
                break;
            }
            pill->setFixedWidth(width);
            pills->addWidget(pill);
            used += width + 6;
        }
        pills->addStretch();
        layout->addLayout(pills);
        layout->addSpacing(9);
    }
    layout->addSpacing(6);

    // The mobile number leads and is not repeated when the list holds the same text. The
    // comparison is exact, so another spelling of it gets its own row.
    QStringList numbers;
    if (!card.mobilePhone.isEmpty())
        numbers << card.mobilePhone;
    for (const QString &n : std::as_const(card.phoneNumbers)) {
        if (!n.isEmpty() && n != card.mobilePhone)
            numbers << n;
    }
    // An extension alone is enough to open the section.
    if (!numbers.isEmpty() || !card.userExtension.isEmpty()) {
        addSectionHeader(layout, QStringLiteral("PHONE"));
        // Captions follow the position: the first row reads "mobile", the next "phone 2".
        for (int i = 0; i < numbers.size(); ++i)
            addPhoneRow(layout, numbers.at(i), i == 0 ? QStringLiteral("mobile") : QStringLiteral("phone %1").arg(i + 1));
        if (!card.userExtension.isEmpty())
            addValueRow(layout, QStringLiteral("x%1").arg(card.userExtension), QStringLiteral("extension"));
        layout->addSpacing(6);
    }
    if (!card.email.isEmpty()) {
        addSectionHeader(layout, QStringLiteral("EMAIL"));
        addValueRow(layout, card.email, QString());
        layout->addSpacing(6);
    }
    if (!card.userHandle.isEmpty()) {
        addSectionHeader(layout, QStringLiteral("CHAT"));
        addHandleRow(layout);
        layout->addSpacing(6);
    }
    // Empty text adds neither a header nor spacing, so callers need no check of their own.
    const auto addTextSection = [&](const QString &title, const QString &text) {
        if (text.isEmpty())
            return;
        addSectionHeader(layout, title);
        auto *label = new ApptLabel(text, 12.5, 400, ApptColorRole::PrimaryText, page);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
        layout->addSpacing(10);
    };
    addTextSection(QStringLiteral("ADDRESS"), addressText());
    addTextSection(QStringLiteral("NOTES"), card.note);
    layout->addStretch(1); // the spare height goes below the card, not into its header

    // setWidget() would delete the current page on the spot. Taking it out first and using
    // deleteLater() lets a handler still running in one of its children finish.
    scrollArea->takeWidget();
    if (old)
        old->deleteLater();
    scrollArea->setWidget(page);
    // The scroll bar limits the value to its range, so a shorter new page ends up at its bottom at
    // most.
    scrollArea->verticalScrollBar()->setValue(scroll);
}
