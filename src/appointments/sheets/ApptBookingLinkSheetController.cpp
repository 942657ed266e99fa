/*
 * Shows one schedule's booking link and passes it on by clipboard, e-mail, share menu or text
 * message. load() runs once and calls Private::render(), which discards the whole body and builds
 * it again from the bundle, the chosen schedule and textMode. Button handlers change that state
 * and ask for another render, as do a refreshed boot bundle and a changed appearance. State that
 * must outlive a rebuild is kept in the controller or Private, and typed text is copied from the
 * old fields. shareLink() needs no sheet, but opens one in its own dialog for a text message.
 */
#include "ApptBookingLinkSheetController.h"

#include "AppointmentManager.h"
#include "ApptHelpers.h"
#include "ApptKit.h"
#include "ApptLabel.h"
#include "KTAppearance.h"
#include "KTDesktop.h"
#include "KTMainThread.h"
#include "KTNotificationCenter.h"
#include "KTSettings.h"

#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The public booking site's host named in the code note; empty: the host of the link itself.
const QString kBookingSiteHostKey = QStringLiteral("appointments/bookingSiteHost");

// True only when the text is on the clipboard afterwards.
bool copyText(const QString &text)
{
    // An empty text leaves the clipboard as it was instead of wiping it.
    if (text.isEmpty())
        return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    KTDesktop::copyToClipboard(text);
    return clipboard->text(QClipboard::Clipboard) == text;
}

// Subject and body are percent-encoded separately, so a character such as & inside them cannot end
// a field early: "A & B" becomes "A%20%26%20B". The address stays empty for the user to fill in,
// and the message is built without a guest name.
void composeEmail(const QSharedPointer<ApptBookingLink> &link, const QString &scheduleName)
{
    if (!link)
        return;
    const QByteArray subject = QUrl::toPercentEncoding(link->shareSubject(scheduleName));
    const QByteArray body = QUrl::toPercentEncoding(link->shareMessage(scheduleName, QString()));
    const QUrl url(QString::fromLatin1("mailto:?subject=" + subject + "&body=" + body), QUrl::TolerantMode);
    if (url.isValid())
        KTDesktop::openUrl(url);
}

QPushButton *sheetButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // Push buttons in a QDialog are auto-default unless told otherwise and would compete for the
    // Return key. render() names the one default button itself.
    button->setAutoDefault(false);
    // The text's own width plus 6, but at least 70: a hint of 50 gives 70, a hint of 90 gives 96.
    button->setMinimumWidth(qMax(70, button->sizeHint().width() + 6));
    return button;
}

ApptLabel *note(const QString &text, double size, ApptColorRole role, QWidget *parent)
{
    auto *label = new ApptLabel(text, size, 400, role, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The row of "Schedule:", "Link:", "Mobile:" and "Name:".
void addRow(QVBoxLayout *layout, const QString &caption, QWidget *field, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    auto *label = new ApptLabel(caption, 12, 400, ApptColorRole::SecondaryText, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFixedWidth(64);
    row->addWidget(label);
    row->addWidget(field, 1);
    layout->addLayout(row);
}

// Indented under the row captions (64 px caption plus 14 px spacing).
void addIndented(QVBoxLayout *layout, QWidget *widget)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(78, 0, 0, 0);
    row->addWidget(widget);
    layout->addLayout(row);
}
} // namespace

// State and widgets of the sheet. The widget pointers belong to the current body and are null
// while their part is not shown, so handlers that can run after a rebuild test them first.
class ApptBookingLinkSheetController::Private
{
public:
    explicit Private(ApptBookingLinkSheetController *q)
        : q(q)
    {
    }

    ApptBookingLinkSheetController *q;
    bool loaded = false;
    QWidget *body = nullptr;
    QComboBox *scheduleCombo = nullptr;
    QPushButton *textButton = nullptr;
    QLineEdit *phoneEdit = nullptr;
    QLineEdit *nameEdit = nullptr;
    ApptLabel *previewLabel = nullptr;
    ApptLabel *errorLabel = nullptr;
    QPushButton *sendButton = nullptr;
    // Whether the text-message form is open. It is kept here because the form's widgets do not
    // survive a render; shareLink() sets it before load() to open the form at once.
    bool textMode = false;

    // Asked anew at each use, so a sheet without its own bundle follows the cache without being
    // told.
    QSharedPointer<ApptBootBundle> bundleInUse() const
    {
        return q->bundle ? q->bundle : AppointmentManager::instance()->cachedBoot();
    }
    QSharedPointer<ApptResource> currentResource();
    void render();
    void renderLater() { performOnMainThreadGuarded(q, [this] { render(); }); }
    void copyLink();
    void emailLink();
    void sendClicked();
    void updatePreview();
    void showMessage(const QString &text);
};

ApptBookingLinkSheetController::ApptBookingLinkSheetController(QWidget *parent)
    : QWidget(parent)
    , d(new Private(this))
{
}

ApptBookingLinkSheetController::~ApptBookingLinkSheetController()
{
    // Private holds plain pointers to the widgets; the widgets themselves are children of the
    // sheet and are destroyed by Qt.
    delete d;
}

// Set resourceId and bundle before calling, since the first render reads them. A second call
// returns at once, which keeps the layout, the observers and the shortcut from being installed
// twice.
void ApptBookingLinkSheetController::load()
{
    if (d->loaded)
        return;
    d->loaded = true;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setFixedWidth(520);
    // Needs the layout made above: render() adds the body through q->layout().
    d->render();
    KTNotificationCenter::instance()->addObserver(ApptBootDidRefreshNotification, this, [this](const KTNotification &) {
        // A bundle handed in by the caller is swapped for the refreshed one, or kept if the cache
        // is empty. A null bundle stays null, because bundleInUse() then reads the cache anyway.
        if (bundle)
            if (const auto cached = AppointmentManager::instance()->cachedBoot())
                bundle = cached;
        d->render();
    });
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, this, [this] { d->render(); });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape counts while the focus is in the sheet or one of its children, and ends it through
    // completion just like the Close button.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (completion)
            completion();
    });
}

QSharedPointer<ApptResource> ApptBookingLinkSheetController::Private::currentResource()
{
    const auto b = bundleInUse();
    if (!b)
        return {};
    // An id that the bundle does not know is treated like 0 and falls through to the preferred
    // schedule.
    if (q->resourceId != 0)
        if (const auto r = b->resourceById(q->resourceId))
            return r;
    const auto preferred = b->preferredBookingLinkResource();
    // The choice is written back, so later calls from the button handlers stay with the schedule
    // on display even if a refreshed bundle would prefer another. The result is null without a
    // bundle or a preferred schedule.
    if (preferred)
        q->resourceId = preferred->rid;
    return preferred;
}

// Rebuilds the sheet from scratch. It can run at any time after load(), also while a text is being
// sent, so nothing outside may hold on to a widget of the body.
void ApptBookingLinkSheetController::Private::render()
{
    // Must be read before the pointers are cleared below. The values go into the new fields if the
    // form is still open; once it has been closed they are gone with the old body.
    const QString phoneText = phoneEdit ? phoneEdit->text() : QString();
    const QString nameText = nameEdit ? nameEdit->text() : QString();
    if (body) {
        // Hidden at once so that the layout stops counting the old body, but deleted later,
        // because the rebuild may have been requested by one of its own buttons.
        body->hide();
        body->deleteLater();
    }
    // Several of these widgets are created again in some states only. Without the reset, their
    // pointers would go on pointing into the body being deleted.
    body = nullptr;
    scheduleCombo = nullptr;
    textButton = nullptr;
    phoneEdit = nullptr;
    nameEdit = nullptr;
    previewLabel = nullptr;
    errorLabel = nullptr;
    sendButton = nullptr;

    body = new QWidget(q);
    q->layout()->addWidget(body);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    const auto b = bundleInUse();
    const auto resource = currentResource();
    const auto link = resource ? resource->booking_link : QSharedPointer<ApptBookingLink>();

    auto *title = new ApptLabel(QStringLiteral("Booking link — %1").arg(resource ? resource->name : QString()), 15, 600,
                                ApptColorRole::PrimaryText, body);
    // With an ignored size hint a long schedule name is cut at the sheet's edge instead of
    // demanding more than its fixed width.
    title->setMinimumWidth(1);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(title);

    if (b) {
        const auto choices = b->bookingLinkResources();
        // A picker with a single entry would offer no choice, so it appears from two schedules on.
        if (choices.size() > 1) {
            QSet<qint64> mine;
            for (const auto &r : b->myResources())
                mine.insert(r->rid);
            scheduleCombo = new QComboBox(body);
            for (const auto &r : choices)
                scheduleCombo->addItem(mine.contains(r->rid) ? r->name + QStringLiteral(" (mine)") : r->name, r->rid);
            if (resource) {
                const int index = scheduleCombo->findData(resource->rid);
                if (index >= 0)
                    scheduleCombo->setCurrentIndex(index);
            }
            // activated reports a choice made by the user, not the setCurrentIndex() above, so
            // building the picker cannot start another render. A new choice also closes the text
            // form.
            QObject::connect(scheduleCombo, &QComboBox::activated, q, [this](int index) {
                q->resourceId = scheduleCombo->itemData(index).toLongLong();
                textMode = false;
                renderLater();
            });
            addRow(layout, QStringLiteral("Schedule:"), scheduleCombo, body);
        }
    }

    QPushButton *copyButton = nullptr;
    // Three states: no schedule at all, a schedule without a link, and a schedule with one.
    // copyButton stays null in the first two, which decides the default button at the end.
    if (!resource) {
        layout->addWidget(note(QStringLiteral("No schedule with a booking link is visible to you."), 12,
                               ApptColorRole::SecondaryText, body));
    } else if (!link) {
        layout->addWidget(note(QStringLiteral("This schedule has no booking link yet. It is created the moment an admin "
                                              "opens time for booking on it."),
                               12, ApptColorRole::SecondaryText, body));
    } else {
        auto *linkEdit = new QLineEdit(link->url, body);
        linkEdit->setReadOnly(true);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(12);
        linkEdit->setFont(mono);
        // The field would otherwise show the end of a long link; this brings its beginning into
        // view.
        linkEdit->setCursorPosition(0);
        addRow(layout, QStringLiteral("Link:"), linkEdit, body);
        // The setting wins if it holds more than blanks; otherwise the host is taken from the
        // link's own URL.
        QString host = KTSettings::stringValue(kBookingSiteHostKey).trimmed();
        if (host.isEmpty())
            host = QUrl(link->url).host();
        addIndented(layout, note(QStringLiteral("Code %1 — guests can also type it at ").arg(link->display) + host
                                     + QStringLiteral(". They sign in, then pick an open time."),
                                 11, ApptColorRole::SecondaryText, body));
        // A reason adds a warning but takes nothing away: the link and the send buttons below are
        // offered all the same.
        const QString reason = link->unavailableReason();
        if (!reason.isEmpty()) {
            ApptLabel *warning = note(reason, 11, ApptColorRole::SecondaryText, body);
            // This colour is picked once while building. It follows a switch between light and
            // dark because load() renders again on appearanceChanged.
            warning->setColor(apptIsDarkAppearance() ? QColor(0xff, 0x9f, 0x0a) : QColor(0xff, 0x95, 0x00));
            addIndented(layout, warning);
        }
        layout->addWidget(new ApptLabel(QStringLiteral("Send to"), 12, 600, ApptColorRole::SecondaryText, body));
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        copyButton = sheetButton(QStringLiteral("Copy"), body);
        QObject::connect(copyButton, &QPushButton::clicked, q, [this] { copyLink(); });
        auto *email = sheetButton(QStringLiteral("Email"), body);
        email->setToolTip(QStringLiteral("Open a new email with the link in your mail app"));
        QObject::connect(email, &QPushButton::clicked, q, [this] { emailLink(); });
        auto *share = sheetButton(QStringLiteral("Share…"), body);
        // Name and link are captured by value. The shared pointer keeps this link alive even if
        // the bundle it came from is replaced.
        const QString scheduleName = resource->name;
        QObject::connect(share, &QPushButton::clicked, q, [link, scheduleName, share] {
            ApptBookingLinkSheetController::shareLink(link, scheduleName, share);
        });
        textButton = sheetButton(QStringLiteral("Text…"), body);
        QObject::connect(textButton, &QPushButton::clicked, q, [this] {
            textMode = !textMode;
            renderLater();
        });
        buttons->addWidget(copyButton);
        buttons->addWidget(email);
        buttons->addWidget(share);
        buttons->addWidget(textButton);
        buttons->addStretch();
        layout->addLayout(buttons);

        if (textMode) {
            phoneEdit = new QLineEdit(phoneText, body);
            phoneEdit->setPlaceholderText(QStringLiteral("(555) 555-1234"));
            phoneEdit->setFixedWidth(180);
            // addRow() stretches its field across the row. The box takes that stretch, so the 180
            // px phone field can sit at its left end.
            auto *phoneBox = new QWidget(body);
            auto *phoneRow = new QHBoxLayout(phoneBox);
            phoneRow->setContentsMargins(0, 0, 0, 0);
            phoneRow->addWidget(phoneEdit);
            phoneRow->addStretch();
            QObject::connect(phoneEdit, &QLineEdit::returnPressed, q, [this] { sendClicked(); });
            addRow(layout, QStringLiteral("Mobile:"), phoneBox, body);
            nameEdit = new QLineEdit(nameText, body);
            nameEdit->setPlaceholderText(QStringLiteral("Optional — starts the text with their name"));
            QObject::connect(nameEdit, &QLineEdit::textChanged, q, [this] { updatePreview(); });
            addRow(layout, QStringLiteral("Name:"), nameEdit, body);
            // Starts from the name carried over from the previous body, so a rebuild in mid-typing
            // shows the same preview; updatePreview() takes over from there.
            previewLabel = note(link->shareMessage(resource->name, nameEdit->text()), 11, ApptColorRole::SecondaryText, body);
            previewLabel->setMinimumHeight(32);
            addIndented(layout, previewLabel);
            errorLabel = note(QString(), 11.5, ApptColorRole::Red, body);
            // Room is kept for the error while it is empty, so a short message does not push the
            // buttons down.
            errorLabel->setMinimumHeight(30);
            addIndented(layout, errorLabel);
            auto *formButtons = new QWidget(body);
            auto *formRow = new QHBoxLayout(formButtons);
            formRow->setContentsMargins(0, 0, 0, 0);
            formRow->setSpacing(8);
            auto *cancel = sheetButton(QStringLiteral("Cancel"), formButtons);
            QObject::connect(cancel, &QPushButton::clicked, q, [this] {
                textMode = false;
                if (phoneEdit)
                    phoneEdit->clear();
                if (nameEdit)
                    nameEdit->clear();
                renderLater();
            });
            sendButton = sheetButton(QStringLiteral("Send text"), formButtons);
            QObject::connect(sendButton, &QPushButton::clicked, q, [this] { sendClicked(); });
            formRow->addWidget(cancel);
            formRow->addWidget(sendButton);
            formRow->addStretch();
            addIndented(layout, formButtons);
        }
        if (!resource->user_name.isEmpty())
            layout->addWidget(new ApptLabel(QStringLiteral("Belongs to %1.").arg(resource->user_name), 11, 400,
                                            ApptColorRole::TertiaryText, body));
    }

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    // Present in every state, and the default button whenever there is no link to copy.
    auto *close = sheetButton(QStringLiteral("Close"), body);
    close->setFixedWidth(90);
    QObject::connect(close, &QPushButton::clicked, q, [this] {
        if (q->completion)
            q->completion();
    });
    bottom->addWidget(close);
    layout->addLayout(bottom);
    (copyButton ? copyButton : close)->setDefault(true);

    // A child created under an already visible parent stays hidden until it is shown, which is the
    // case on every render after the sheet has appeared.
    body->show();
    if (auto *dialog = qobject_cast<QDialog *>(q->window()); dialog && dialog != static_cast<QWidget *>(q)) {
        // The states differ in height, so the surrounding dialog is fitted again. It is a separate
        // object that may be gone when the call runs, hence the QPointer.
        QPointer<QDialog> guarded(dialog);
        performOnMainThreadGuarded(q, [guarded] {
            if (guarded)
                guarded->adjustSize();
        });
    }
    if (textMode && phoneEdit) {
        // A further render may delete this field before the focus call runs.
        QPointer<QLineEdit> phone(phoneEdit);
        performOnMainThreadGuarded(q, [phone] {
            if (phone)
                phone->setFocus();
        });
    }
}

void ApptBookingLinkSheetController::Private::copyLink()
{
    // Looked up at the click instead of captured, so the text copied comes from the bundle in use
    // now.
    const auto resource = currentResource();
    if (!resource || !resource->booking_link)
        return;
    // Confirmed only when the link really is on the clipboard.
    if (copyText(resource->booking_link->url))
        showMessage(QStringLiteral("Booking link copied"));
}

void ApptBookingLinkSheetController::Private::emailLink()
{
    const auto resource = currentResource();
    if (resource && resource->booking_link)
        composeEmail(resource->booking_link, resource->name);
}

void ApptBookingLinkSheetController::Private::showMessage(const QString &text)
{
    if (q->onMessage) {
        q->onMessage(text);
        return;
    }
    apptShowAlert(q->window(), text, QString(), {QStringLiteral("OK")}, {});
}

// Changes the label alone. A full render would replace the name field the user is typing in.
void ApptBookingLinkSheetController::Private::updatePreview()
{
    const auto resource = currentResource();
    if (resource && resource->booking_link && previewLabel)
        previewLabel->setText(resource->booking_link->shareMessage(resource->name, nameEdit ? nameEdit->text() : QString()));
}

void ApptBookingLinkSheetController::Private::sendClicked()
{
    // The Return key in the phone field comes here without passing through the button, so the
    // button's disabled state is checked by hand; it marks a request under way. render() creates
    // the error label and the phone field together, so a label that exists vouches for phoneEdit
    // below.
    if (!errorLabel || !sendButton || !sendButton->isEnabled())
        return;
    errorLabel->clear();
    const auto resource = currentResource();
    if (!resource || !resource->booking_link)
        return;
    // Punctuation and spaces are dropped: "(555) 555-1234" becomes "5555551234".
    QString digits;
    for (const QChar c : phoneEdit->text())
        if (c.category() == QChar::Number_DecimalDigit)
            digits += c;
    // A leading country code 1 is removed: "+1 (555) 555-1234" leaves 11 digits starting with 1
    // and becomes the same ten. Eleven digits that start otherwise keep their length and are
    // refused below.
    if (digits.size() == 11 && digits.at(0) == u'1')
        digits.remove(0, 1);
    if (digits.size() != 10) {
        errorLabel->setText(QStringLiteral("Enter a 10-digit mobile number."));
        return;
    }
    const QString name = nameEdit ? nameEdit->text().trimmed() : QString();
    sendButton->setEnabled(false);
    // The reply handler uses Private, which dies with the sheet, so it must not run after q is
    // gone; q goes along with the request. Number and name are captured by value, as the fields
    // may have changed by then.
    AppointmentManager::instance()->sendBookingLinkForResource(
        resource->rid, digits, name, q, [this, digits, name](const QVariant &, const ApptError &error) {
            if (!error.isError) {
                // With a name the message reads "sent to" that name, without one it shows the
                // formatted number.
                showMessage(QStringLiteral("Booking link sent to %1")
                                .arg(name.isEmpty() ? apptFormatPhoneNumber(digits) : name));
                textMode = false;
                // Tested again because the body may have been rebuilt while the request was
                // running.
                if (phoneEdit)
                    phoneEdit->clear();
                if (nameEdit)
                    nameEdit->clear();
                render();
                return;
            }
            // After a failure the form stays open with its input and can be sent again. If the
            // sheet was rebuilt meanwhile, these pointers mean the new widgets, or null if the
            // form was closed.
            if (sendButton)
                sendButton->setEnabled(true);
            if (!errorLabel)
                return;
            // This code gets its own text, since trying again would not help and copying the link
            // still works.
            if (error.code == QLatin1String("NO_SMS_LINE"))
                errorLabel->setText(QStringLiteral("This account has no text number — copy the link instead."));
            else
                errorLabel->setText(error.text(QStringLiteral("The text could not be sent")));
        });
}

void ApptBookingLinkSheetController::copyToClipboard(const QString &text)
{
    copyText(text);
}

// Does nothing for a null link or an empty URL. The menu is opened with popup(), which returns at
// once, so its actions run after this function has ended and capture what they need by value.
void ApptBookingLinkSheetController::shareLink(const QSharedPointer<ApptBookingLink> &link, const QString &scheduleName,
                                               QWidget *anchor)
{
    if (!link || link->url.isEmpty())
        return;
    auto *menu = new QMenu(anchor);
    // Nobody keeps a pointer to the menu; it frees itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString url = link->url;
    menu->addAction(QStringLiteral("Copy Link"), menu, [url] { copyText(url); });
    menu->addAction(QStringLiteral("Email…"), menu, [link, scheduleName] { composeEmail(link, scheduleName); });
    // Sending a text needs a schedule id, but the caller passes a link alone. The id is therefore
    // found by comparing URLs in the cached bundle, first match wins. If it stays 0, the menu has
    // no "Text…" entry.
    qint64 textResource = 0;
    if (const auto cached = AppointmentManager::instance()->cachedBoot())
        for (const auto &r : cached->resources)
            if (r && r->booking_link && r->booking_link->url == url) {
                textResource = r->rid;
                break;
            }
    if (textResource != 0) {
        // The anchor can vanish before the entry is chosen, for example when a render replaces the
        // body that holds the Share button. The dialog then opens without a parent.
        QPointer<QWidget> guardedAnchor(anchor);
        menu->addAction(QStringLiteral("Text…"), menu, [guardedAnchor, textResource] {
            QWidget *parent = guardedAnchor ? guardedAnchor->window() : nullptr;
            auto *dialog = new QDialog(parent);
            dialog->setWindowTitle(QStringLiteral("Booking link"));
            dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            auto *layout = new QVBoxLayout(dialog);
            layout->setContentsMargins(0, 0, 0, 0);
            auto *sheet = new ApptBookingLinkSheetController(dialog);
            // Both values have to be in place before load(), whose first render reads them: the
            // sheet then opens on this schedule with the phone form showing.
            sheet->resourceId = textResource;
            sheet->d->textMode = true;
            // The sheet is a child of the dialog, so closing the dialog also deletes the sheet.
            // The weak pointer keeps completion from touching a dialog that is already gone.
            QPointer<QDialog> guardedDialog(dialog);
            sheet->completion = [guardedDialog] {
                if (guardedDialog)
                    guardedDialog->close();
            };
            sheet->load();
            layout->addWidget(sheet);
            dialog->adjustSize();
            dialog->open();
        });
    }
    // Below the anchor's lower left corner, or at the mouse pointer without an anchor.
    const QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos();
    menu->popup(at);
}
