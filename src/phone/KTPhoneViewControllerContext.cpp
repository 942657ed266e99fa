/*
 * Fills the panel about the other party of a call from the number it is given. A changed number
 * resets the panel, shows the number at once and starts a lookup: one to six digits go through the
 * directory first and then a contact search by handle, anything else goes to a contact search by
 * phone. The answers arrive later through callbacks, so each one checks that the panel still shows
 * the number it was asked for. The matched contact and handle kept here decide which buttons
 * appear and what their clicks emit.
 */
#include "ContactManager.h"
#include "DirectoryManager.h"
#include "KTImages.h"
#include "KTPhoneKit.h"
#include "KTPhoneKitColors.h"
#include "KTPhoneKitFont.h"
#include "KTPhoneViewController.h"
#include "KTPhoneViewController_p.h"
#include "KTTextLine.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace {
// Takes no keyboard focus, so clicking a button leaves the focus where it was.
QToolButton *makeContextButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(false);
    button->setIconSize(QSize(16, 16));
    return button;
}

QLabel *makeContextLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    KTPhoneKit::applyFont(label, 12, 400);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Organisation, e-mail and handle come from the service: never rendered as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

// Creates the panel's widgets once and wires the buttons. The click handlers read the members at
// click time, not at connect time, so they follow number changes without being reconnected.
void KTPhoneViewController::buildContextPanel()
{
    m_contextPanel = new LayoutBox;
    m_contextPanel->layoutCallback = [this] { layoutContextPanel(); };
    m_contextTitle = new KTPhoneKit::KTTextLine(QString(), m_contextPanel);
    KTPhoneKit::applyFont(m_contextTitle, 17, 500);
    m_contextDetail = makeContextLabel(m_contextPanel);
    setLabelColor(m_contextDetail, KTPhoneKit::secondaryTextColor());
    m_contextNoMatch = makeContextLabel(m_contextPanel);
    m_contextNoMatch->setText(QStringLiteral("No matching contact.\nYou can still add a note for this number."));
    setLabelColor(m_contextNoMatch, KTPhoneKit::tertiaryTextColor());
    m_contextNoMatch->hide();
    m_videoButton = makeContextButton(m_contextPanel);
    m_videoButton->hide();
    m_openContactButton = makeContextButton(m_contextPanel);
    m_addNoteButton = makeContextButton(m_contextPanel);

    connect(m_videoButton, &QToolButton::clicked, this, [this] {
        if (!m_contextHandle.isEmpty())
            emit didRequestVideoWithHandle(m_contextHandle);
    });
    connect(m_openContactButton, &QToolButton::clicked, this, [this] {
        // A matched contact is sent whole, which spares the receiver a second lookup.
        if (m_contactMatched)
            emit didRequestOpenContact(m_matchedContact);
        else if (!m_contextNumber.isEmpty())
            emit didRequestOpenContactForNumber(m_contextNumber);
    });
    connect(m_addNoteButton, &QToolButton::clicked, this, [this] {
        if (!m_contextNumber.isEmpty())
            emit didRequestAddNoteForNumber(m_contextNumber);
    });
    // Must come after all the widgets exist, because it dereferences the title, the detail label
    // and the three buttons.
    styleContextButtons();
}

// Sets texts, icons and colours only. It leaves the video button's visibility and the contact
// button's enabled state alone, so running it again does not disturb a lookup's result.
void KTPhoneViewController::styleContextButtons()
{
    m_contextTitle->show();
    m_contextDetail->show();
    const QColor green = KTPhoneKit::greenColor();
    const QColor plain = KTPhoneKit::primaryTextColor();
    m_videoButton->setToolTip(QStringLiteral("Switch to video"));
    m_videoButton->setText(QStringLiteral("Switch to Video"));
    m_videoButton->setIcon(KTImages::symbolIcon(QStringLiteral("video.fill"), Qt::white, 16));
    m_videoButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: white; border: none; "
                                                "border-radius: 6px; padding: 4px 10px; }")
                                     .arg(green.name()));
    m_openContactButton->setToolTip(QStringLiteral("Show contact"));
    m_openContactButton->setText(QStringLiteral("Open in Contacts"));
    m_openContactButton->setIcon(KTImages::symbolIcon(QStringLiteral("person.crop.circle"), plain, 16));
    m_openContactButton->setStyleSheet(QString());
    m_addNoteButton->setToolTip(QStringLiteral("Add a note"));
    m_addNoteButton->setText(QStringLiteral("Add Note\u2026"));
    m_addNoteButton->setIcon(KTImages::symbolIcon(QStringLiteral("note.text.badge.plus"), plain, 16));
    m_addNoteButton->setStyleSheet(QString());
}

// Places everything by hand with an 18 pixel margin on both sides. A panel 300 wide gives w = 264,
// so the video button is 200 wide and the other two 170; a panel 60 wide would give 24 and is held
// at 40.
void KTPhoneViewController::layoutContextPanel()
{
    const int w = qMax(40, m_contextPanel->width() - 36);
    m_contextTitle->setGeometry(18, 18, w, 24);
    m_contextDetail->setGeometry(18, 50, w, 90);
    m_contextNoMatch->setGeometry(18, 50, w, 90);
    m_videoButton->setGeometry(18, 156, qMin(w, 200), 34);
    // A hidden video button gives up its slot: the two lower buttons start at 156 and 192 instead
    // of 200 and 236. isHidden() reflects the button's own flag, so this also works while the
    // panel itself is not on screen. Whoever changes the button's visibility has to run this
    // layout again.
    const int y0 = m_videoButton->isHidden() ? 156 : 200;
    m_openContactButton->setGeometry(18, y0, qMin(w, 170), 28);
    m_addNoteButton->setGeometry(18, y0 + 36, qMin(w, 170), 28);
}

// Repeating the current number does nothing, which keeps a finished lookup on screen and avoids a
// second request. An empty number after a real one clears the panel.
void KTPhoneViewController::setCallContextNumber(const QString &number)
{
    if (number == m_contextNumber)
        return;
    m_contextNumber = number;
    refreshCallContext();
}

// Drops everything known about the previous party before any lookup starts, so the buttons cannot
// act on an old contact or handle while the new answer is pending.
void KTPhoneViewController::refreshCallContext()
{
    const QString n = m_contextNumber;
    m_contextHandle.clear();
    m_matchedContact = Contact();
    m_contactMatched = false;
    m_videoButton->hide();
    m_openContactButton->setEnabled(false);
    m_contextNoMatch->hide();
    if (n.isEmpty()) {
        m_contextTitle->setText(QString());
        m_contextDetail->clear();
        layoutContextPanel();
        return;
    }
    const QString f = KTPhoneKit::formattedNumber(KTPhoneKit::normalizedNumber(n));
    // Falls back to the number as received when formatting yields nothing.
    m_contextTitle->setText(f.isEmpty() ? n : f);
    m_contextDetail->setText(QStringLiteral("Looking up\u2026"));
    const QString g = KTPhoneKit::digitsOnly(n);
    // Up to six digits count as an extension: 204 takes this path, while a seven-digit 5550123
    // goes to the contact search below.
    if (g.size() >= 1 && g.size() <= 6) {
        refreshCallContextForExtension(g, n);
        return;
    }
    QPointer<KTPhoneViewController> self(this);
    ContactManager::instance()->searchContactsByPhone(g, this, [self, n, f](const QList<Contact> &contacts, const QString &) {
        // The answer may come after the view is gone or the number has changed; either way it is
        // dropped, so a slow reply cannot overwrite a newer party's details.
        if (!self || self->m_contextNumber != n)
            return;
        self->m_contactMatched = !contacts.isEmpty();
        // With several matches the first one wins.
        self->m_matchedContact = contacts.isEmpty() ? Contact() : contacts.first();
        self->m_openContactButton->setEnabled(self->m_contactMatched);
        if (!self->m_contactMatched) {
            self->m_contextDetail->clear();
            self->m_contextNoMatch->show();
            self->layoutContextPanel();
            return;
        }
        const Contact &c = self->m_matchedContact;
        self->m_contextTitle->setText(contactDisplayTitle(c));
        QStringList lines;
        if (!c.organization.isEmpty())
            lines << c.organization;
        lines << (f.isEmpty() ? n : f);
        if (!c.email.isEmpty())
            lines << c.email;
        if (!c.user_handle.isEmpty())
            lines << withLeadingAt(c.user_handle);
        if (!c.user_extension.isEmpty())
            lines << QStringLiteral("Extension %1").arg(c.user_extension);
        self->m_contextDetail->setText(lines.join(QLatin1Char('\n')));
        // The handle is stored without its leading @, although the detail text shows it with one.
        // The video button follows it, so the layout has to come last.
        self->m_contextHandle = withoutLeadingAt(c.user_handle);
        self->m_videoButton->setVisible(!self->m_contextHandle.isEmpty());
        self->layoutContextPanel();
    });
}

// Shows what the directory knows straight away, then refines it if a contact turns up for the
// owner's handle. An extension missing from the directory leaves the bare number as title and no
// video button.
void KTPhoneViewController::refreshCallContextForExtension(const QString &extension, const QString &number)
{
    const Directory *found = nullptr;
    for (const Directory &entry : DirectoryManager::instance()->directories()) {
        if (entry.isExtension() && entry.number() == extension) {
            found = &entry;
            break;
        }
    }
    const QString name = found ? found->value : QString();
    const QString handle = found ? withoutLeadingAt(found->ownerHandle) : QString();
    m_contextTitle->setText(name.isEmpty() ? number : name);
    m_contextDetail->setText(QStringLiteral("Extension %1").arg(extension));
    m_contextHandle = handle;
    m_videoButton->setVisible(!handle.isEmpty());
    m_openContactButton->setEnabled(false);
    m_contextNoMatch->hide();
    layoutContextPanel();
    // Without a handle there is nothing to search contacts by, so the directory's details are
    // final.
    if (handle.isEmpty())
        return;
    QPointer<KTPhoneViewController> self(this);
    ContactManager::instance()->searchContactsByHandle(
        handle, this, [self, number, extension, handle](const QList<Contact> &contacts, const QString &) {
            // An empty result keeps the directory's name and extension on screen; the no-match
            // label is not used on this path.
            if (!self || self->m_contextNumber != number || contacts.isEmpty())
                return;
            self->m_matchedContact = contacts.first();
            self->m_contactMatched = true;
            self->m_openContactButton->setEnabled(true);
            const Contact &c = self->m_matchedContact;
            self->m_contextTitle->setText(contactDisplayTitle(c));
            QStringList lines;
            if (!c.organization.isEmpty())
                lines << c.organization;
            lines << QStringLiteral("Extension %1").arg(extension);
            if (!c.email.isEmpty())
                lines << c.email;
            // The handle was stripped of its @ above, so adding one here shows exactly one.
            lines << QLatin1Char('@') + handle;
            self->m_contextDetail->setText(lines.join(QLatin1Char('\n')));
            self->layoutContextPanel();
        });
}
