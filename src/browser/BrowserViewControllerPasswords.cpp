/*
 * Offers saved logins to a page with a login form, asks whether to keep a login just typed, and
 * lists what is stored. The autofill bar keeps the logins, page and origin of its latest offer in
 * the controller, and performAutofill compares them with the current tab before it sends anything.
 * A typed login passes through offerToSaveCredentials, which drops it, holds it until the keyring
 * has answered, or hands it to openSaveQuestion. storedLoginsChanged resumes what had to wait.
 * buildAutofillBar must run before the bar is shown or hidden.
 */
#include "BrowserViewController.h"

#include "BrowserDialogParts.h"
#include "BrowserLog.h"
#include "BrowserPage.h"
#include "BrowserPasswordManager.h"
#include "KTAccountStorage.h"
#include "KTAppearance.h"
#include "KTImages.h"
#include "KTPlainText.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

// Saved logins inside a browser window: the autofill bar above the page, the question whether to
// save a login just typed, and the dialog that lists and deletes what is saved.

void BrowserViewController::buildAutofillBar()
{
    autofillBar = new QFrame(this);
    // The style rules below select by this name. If the two differ, the bar and its children lose
    // their look.
    autofillBar->setObjectName(QStringLiteral("ktAutofillBar"));
    autofillBar->setFixedHeight(28);
    autofillBar->setStyleSheet(QStringLiteral(
        "QFrame#ktAutofillBar { background-color: rgb(51, 102, 204); border-bottom: 1px solid rgba(0,0,0,0.25); }"
        "QFrame#ktAutofillBar QLabel { color: white; font-size: 11px; }"
        "QFrame#ktAutofillBar QPushButton { color: white; font-size: 11px; font-weight: 500; background: "
        "rgba(255,255,255,0.18); border: 1px solid rgba(255,255,255,0.35); border-radius: 4px; padding: 1px 8px; }"
        "QFrame#ktAutofillBar QPushButton:hover { background: rgba(255,255,255,0.28); }"
        "QFrame#ktAutofillBar QComboBox { font-size: 11px; }"));
    autofillLayout = new QHBoxLayout(autofillBar);
    autofillLayout->setContentsMargins(8, 3, 6, 3);
    autofillLayout->setSpacing(6);
    // The bar starts empty and hidden; showAutofillBar puts in its label and buttons anew for each
    // offer.
    autofillBar->hide();
    mainLayout->addWidget(autofillBar);
    autofillHideTimer = new QTimer(this);
    autofillHideTimer->setSingleShot(true);
    connect(autofillHideTimer, &QTimer::timeout, this, &BrowserViewController::hideAutofillBar);
}

// Replaces whatever offer the bar shows with this one. An empty list changes nothing, so an offer
// already on screen stays there.
void BrowserViewController::showAutofillBar(const QString &domain, const QList<BrowserPasswordCredential> &credentials,
                                            BrowserPage *page)
{
    if (credentials.isEmpty())
        return;
    // takeAt hands over the layout item but not the widget it stands for, so both are deleted. The
    // widget goes first, as it is reached through the item.
    while (QLayoutItem *item = autofillLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // These three fields describe one offer and are set together. Without a page the origin is
    // empty, and performAutofill then refuses to fill.
    autofillCredentials = credentials;
    autofillPage = page;
    autofillOrigin = page ? BrowserPasswordManager::originOf(page->url()) : QString();

    auto *key = new QLabel(autofillBar);
    key->setPixmap(KTImages::symbolPixmap(QStringLiteral("key.fill"), 14, Qt::white));
    key->setFixedSize(20, 20);
    key->setAlignment(Qt::AlignCenter);
    autofillLayout->addWidget(key);

    const QString display = BrowserPasswordManager::normalizeDomain(domain);
    QString user = credentials.first().username;
    // A name of up to 20 characters is shown whole. One of 25 is cut to its first 18 and three
    // dots, 21 characters in all.
    if (user.size() > 20)
        user = user.left(18) + QStringLiteral("...");
    // Both values go in with one arg call, so a "%2" that happens to be in the first is not
    // replaced by the second.
    auto *label = new QLabel(QStringLiteral("Saved password for %1 (%2)").arg(display, user), autofillBar);
    label->setTextFormat(Qt::PlainText);
    // With the Ignored policy the text does not dictate a minimum width: in a narrow window the
    // label is cut and the bar does not force the window wider.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    autofillLayout->addWidget(label, 1);

    if (credentials.size() == 1) {
        auto *fill = new QPushButton(QStringLiteral("Autofill"), autofillBar);
        fill->setFixedHeight(22);
        connect(fill, &QPushButton::clicked, this, [this] {
            // The list is read at click time, not captured, since hideAutofillBar may have emptied
            // it.
            if (!autofillCredentials.isEmpty())
                performAutofill(autofillCredentials.first());
        });
        autofillLayout->addWidget(fill);
    } else {
        // With several logins the label names the first one, and the box offers them all in the
        // order of autofillCredentials, so that an index in the box is also an index in that list.
        auto *choice = new QComboBox(autofillBar);
        choice->setFixedSize(148, 22);
        for (const BrowserPasswordCredential &c : credentials)
            choice->addItem(c.username.isEmpty() ? QStringLiteral("(no username)") : c.username);
        // activated also fires when the user picks the entry already shown. A signal for a changed
        // index would leave no direct way to choose the first login.
        connect(choice, &QComboBox::activated, this, [this](int index) {
            if (index >= 0 && index < autofillCredentials.size())
                performAutofill(autofillCredentials.at(index));
        });
        autofillLayout->addWidget(choice);
    }

    auto *close = new QPushButton(QStringLiteral("✕"), autofillBar);
    close->setFixedSize(32, 22);
    connect(close, &QPushButton::clicked, this, &BrowserViewController::hideAutofillBar);
    autofillLayout->addWidget(close);

    autofillBar->show();
    // Ten seconds. Starting a running timer begins the count again, so a new offer gets its full
    // time whatever was left of the last one.
    autofillHideTimer->start(10000);
    browserLogLine(QStringLiteral("Showing autofill bar for %1 (%2 credentials)").arg(display, QString::number(credentials.size())));
}

// Ends the offer by emptying the list of logins. The bar's widgets are left until the next offer:
// this runs from the click handlers of its own buttons, and deleting them here would destroy the
// one being handled.
void BrowserViewController::hideAutofillBar()
{
    autofillHideTimer->stop();
    autofillCredentials.clear();
    autofillBar->hide();
}

// The login is taken by value because the callers pass an element of autofillCredentials, which
// hideAutofillBar empties, and because its time of last use is changed here.
void BrowserViewController::performAutofill(BrowserPasswordCredential credential)
{
    BrowserTab *tab = currentTab();
    if (!tab)
        return;
    // Only into the page and origin the logins were offered for: after a tab switch, a navigation
    // elsewhere or the close of that tab the bar goes and nothing is filled.
    if (!autofillPage || tab->page != autofillPage || autofillOrigin.isEmpty()
        || BrowserPasswordManager::originOf(tab->url) != autofillOrigin) {
        browserLogLine(QStringLiteral("Autofill withheld: the page is no longer the one the logins were offered for"));
        hideAutofillBar();
        return;
    }
    // One arg call fills both places, so a user name containing "%2" is not itself filled with the
    // password. The quotes come from javaScriptStringLiteral, not from the template.
    const QString script = QStringLiteral("window._ktAutofillCredentials(%1, %2);")
                               .arg(javaScriptStringLiteral(credential.username), javaScriptStringLiteral(credential.password));
    const QString username = credential.username;
    // The callback holds just the user name and nothing of this object, so it does not depend on
    // the window still being there when the script has finished.
    tab->page->runJavaScript(script, scriptWorld(), [username](const QVariant &) {
        browserLogLine(QStringLiteral("Autofill completed for ") + username);
    });
    // The time of use is stored straight away, without waiting for the script's answer.
    credential.lastUsedAt = QDateTime::currentDateTime();
    BrowserPasswordManager::instance()->saveCredential(credential);
    hideAutofillBar();
}

QString BrowserViewController::javaScriptStringLiteral(const QString &text)
{
    QString escaped = text;
    // Backslashes come first: done later, this step would double those that the other replacements
    // add. The name O'Neil becomes 'O\'Neil'.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    // A raw line break inside a quoted script string is a syntax error, and the whole call would
    // not run.
    escaped.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    escaped.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// Entry point for a login from a submitted form, from a page being left, or from the held offers.
// It may be called again for the same login once the keyring has answered.
void BrowserViewController::offerToSaveCredentials(const QUrl &page, const QString &username, const QString &password)
{
    const QString domain = page.host(QUrl::FullyDecoded);
    // Saved logins are looked up by origin, so an address that has none gives nothing to save
    // under.
    if (BrowserPasswordManager::originOf(page).isEmpty())
        return;
    BrowserPasswordManager *store = BrowserPasswordManager::instance();
    // The file with the sites the user refused waits for the keyring and they are not listed
    // apart yet (a file from before they were): the question waits for the key too, so a refused
    // site is never asked about; the program asks it before it quits, whatever the keyring did.
    if (!store->neverSaveListKnown()) {
        browserLogLine(QStringLiteral("Save prompt for ") + domain + QStringLiteral(" held until the keyring is unlocked"));
        // The offer is held together with this window, the same pointer askHeldSaveQuestions later
        // passes to take its offers back.
        store->holdSaveOffer({page, username, password, KTAccountStorage::instance()->tag(), this});
        connect(store, &BrowserPasswordManager::storedLoginsChanged, this, &BrowserViewController::askHeldSaveQuestions,
                Qt::UniqueConnection);
        return;
    }
    // The refusal is looked up by host, without scheme or port, whereas the saved logins are
    // looked up by origin.
    if (store->isNeverSaveDomain(domain)) {
        browserLogLine(QStringLiteral("Skipping password save prompt — domain on never-save list: ") + domain);
        return;
    }
    openSaveQuestion(this, page, username, password);
}

void BrowserViewController::askHeldSaveQuestions()
{
    BrowserPasswordManager *store = BrowserPasswordManager::instance();
    // The signal can arrive while the list is still unknown. Without this test the offers would be
    // taken out only to be held again.
    if (!store->neverSaveListKnown())
        return;
    // Each offer goes through the whole check again, so a site found on the list that has now
    // become known is dropped here without a question.
    for (const BrowserPasswordManager::HeldSaveOffer &offer : store->takeHeldSaveOffers(this))
        offerToSaveCredentials(offer.page, offer.username, offer.password);
}

// Returns the open question, or null when there is nothing to ask. The box deletes itself when
// closed, so a caller must not keep the plain pointer beyond that. Without a parent the question
// blocks the whole application, with one just that window.
QMessageBox *BrowserViewController::openSaveQuestion(QWidget *parent, const QUrl &page, const QString &username,
                                                     const QString &password)
{
    const QString domain = page.host(QUrl::FullyDecoded);
    const QString origin = BrowserPasswordManager::originOf(page);
    BrowserPasswordManager *store = BrowserPasswordManager::instance();
    const QString display = BrowserPasswordManager::normalizeDomain(domain);
    const QList<BrowserPasswordCredential> stored = store->credentialsForOrigin(page);
    bool knownUser = false;
    // The loop works on copies, as a match has its time of last use changed before it is saved.
    for (BrowserPasswordCredential c : stored) {
        if (c.username != username)
            continue;
        // Same name and same password: the time of use is refreshed and no question appears. If
        // "a" is stored with another password the question is whether to update it; if only "b" is
        // stored, whether to save.
        if (c.password == password) {
            c.lastUsedAt = QDateTime::currentDateTime();
            store->saveCredential(c);
            browserLogLine(QStringLiteral("Credential already saved for ") + display + QStringLiteral(" (") + username
                           + QStringLiteral("), updated lastUsedAt"));
            return nullptr;
        }
        knownUser = true;
    }
    const QString question = (knownUser ? QStringLiteral("Update password for %1?") : QStringLiteral("Save password for %1?"))
                                 .arg(display);
    const QString detail = username.isEmpty() ? QStringLiteral("No username detected")
                                              : QStringLiteral("Username: %1").arg(username);
    // A window that is not visible gets no question. The test comes after the loop, so a login
    // that is already stored has its time of use refreshed even then.
    if (parent && !parent->isVisible())
        return nullptr;

    auto *box = new QMessageBox(QMessageBox::Question, QString(), question, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText); // the user name and host are the page's
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // While the key has not come, a login saved now waits in memory: the user is told before
    // choosing. The keyring is asked at once, and the line goes when the key comes meanwhile.
    const auto showDetail = [box, detail] {
        KTPlainText::setInformativeText(
            box, BrowserPasswordManager::instance()->savesWaitForKey()
                     ? detail + QStringLiteral("\nThe password will be stored once the keyring is unlocked.")
                     : detail);
    };
    showDetail();
    if (store->savesWaitForKey()) {
        // Connected before the key is asked for, so that an answer given during fetchKey is not
        // missed. With the box as context the connection ends when the box goes.
        connect(store, &BrowserPasswordManager::keyringAnswered, box, showDetail);
        store->fetchKey();
    }
    QPushButton *save = box->addButton(knownUser ? QStringLiteral("Update") : QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton *never = box->addButton(QStringLiteral("Never for This Site"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    box->setDefaultButton(save);
    // The clicked button is compared by pointer. "Not Now" matches neither and leaves the store
    // unchanged.
    connect(box, &QMessageBox::buttonClicked, box,
            [display, domain, origin, username, password, save, never](QAbstractButton *clicked) {
        if (clicked == save) {
            BrowserPasswordManager::instance()->userWantsLogins();
            // The login is stored under the normalized domain together with the page's origin. The
            // refusal below takes the plain host, the same form offerToSaveCredentials asks about.
            BrowserPasswordManager::instance()->saveCredential({display, username, password, {}, {}, origin});
        }
        else if (clicked == never)
            BrowserPasswordManager::instance()->addNeverSaveDomain(domain);
    });
    // open returns at once; the answer arrives through buttonClicked.
    box->open();
    return box;
}

namespace {
QTableWidget *makeTable(int columns, QWidget *parent)
{
    // Cells can be neither selected nor edited, so a row is acted on through the button in its
    // last column.
    auto *table = new QTableWidget(0, columns, parent);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(28);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    return table;
}

// The row of the table whose cell in that column holds the button, or -1.
int rowOfButton(QTableWidget *table, int column, QObject *button)
{
    // The row is searched for at click time because a removal shifts those below it: after row 1
    // is deleted, the button made for row 3 sits in row 2.
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->cellWidget(row, column) == button)
            return row;
    return -1;
}
} // namespace

void BrowserViewController::offerLoginsAwaitingKey()
{
    // The signal may come while the key is still missing; the page then stays remembered for the
    // next one. A page that has been destroyed ends the matter as well.
    if (BrowserPasswordManager::instance()->isWaitingForKey() || !loginFormAwaitingKey)
        return;
    BrowserPage *page = loginFormAwaitingKey;
    // Forgotten before the tab is checked, so a remembered form is tried once. If its tab is in
    // the background by now, the offer is dropped and not put off.
    loginFormAwaitingKey.clear();
    BrowserTab *tab = tabForPage(page);
    if (!tab || tab != currentTab())
        return;
    // Repeats the message as if the page had just sent it, so the address and the saved logins are
    // looked up anew and not taken from the time of waiting.
    handlePageMessage(QStringLiteral("passwordManager"), QVariantMap{{QStringLiteral("type"), QStringLiteral("loginFormDetected")}},
                      page);
}

void BrowserViewController::showSavedPasswordsDialog()
{
    BrowserPasswordManager *store = BrowserPasswordManager::instance();
    store->userWantsLogins();
    // Shared because the fill and the button handlers use both lists after this method has
    // returned. Element n of a list belongs to row n of its table; a handler that removes one must
    // remove the other.
    auto logins = std::make_shared<QList<BrowserPasswordCredential>>();
    auto domains = std::make_shared<QStringList>();

    auto *dialog = new QDialog(this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Manage Saved Passwords"));
    dialog->resize(500, 400);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(8);
    layout->addWidget(browserDialogHeading(QStringLiteral("Saved Passwords"), dialog));

    // Logins on disk that the keyring has not handed the key for yet, or saved and not written for
    // want of it: said plainly; the first are listed as soon as the key comes, the second are
    // listed now and marked.
    auto *waiting = new QLabel(dialog);
    waiting->setObjectName(QStringLiteral("savedPasswordsWaiting"));
    waiting->setTextFormat(Qt::PlainText);
    waiting->setWordWrap(true);
    layout->addWidget(waiting);

    QTableWidget *loginTable = makeTable(3, dialog);
    loginTable->setObjectName(QStringLiteral("savedLoginsTable"));
    loginTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    loginTable->setColumnWidth(0, 180);
    loginTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    loginTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    loginTable->setColumnWidth(2, 60);
    layout->addWidget(loginTable, 1);

    // Heading and table share one widget, so that the section can be hidden as a whole when no
    // site is refused.
    QWidget *neverSection = new QWidget(dialog);
    auto *neverLayout = new QVBoxLayout(neverSection);
    neverLayout->setContentsMargins(0, 8, 0, 0);
    neverLayout->setSpacing(8);
    neverLayout->addWidget(browserDialogHeading(QStringLiteral("Never Save For"), neverSection));
    QTableWidget *neverTable = makeTable(2, neverSection);
    neverTable->setObjectName(QStringLiteral("neverSaveTable"));
    neverTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    neverTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    neverTable->setColumnWidth(1, 60);
    neverLayout->addWidget(neverTable);
    layout->addWidget(neverSection);

    // Filled again when the key comes and when the appearance changes (the rows' colours).
    const auto fill = [=, this] {
        const bool dark = KTAppearance::instance()->isDark();
        const QColor secondary = secondaryTextColor();
        *logins = store->allCredentials();
        // A login can be waiting to be written even when the store is not waiting for the key to
        // read, so the label has to look at both.
        const bool anyWaiting = std::any_of(logins->cbegin(), logins->cend(), [store](const BrowserPasswordCredential &c) {
            return store->isWaitingToBeStored(c);
        });
        // When both conditions hold, the text about the locked keyring is the one shown.
        waiting->setText(store->isWaitingForKey()
                             ? QStringLiteral("Saved passwords are waiting for the keyring to be unlocked.")
                             : QStringLiteral("Passwords marked as waiting are stored once the keyring is unlocked."));
        waiting->setVisible(store->isWaitingForKey() || anyWaiting);
        *domains = store->neverSaveDomains();
        // The rows go first, with their buttons, and are then built again from the fresh list.
        loginTable->setRowCount(0);
        // The login table asks for less height when the list of refused sites needs room below it.
        loginTable->setMinimumHeight(domains->isEmpty() ? 260 : 160);
        for (const BrowserPasswordCredential &c : std::as_const(*logins)) {
            const int row = loginTable->rowCount();
            loginTable->insertRow(row);
            loginTable->setItem(row, 0, new QTableWidgetItem(c.domain));
            // The mark is added to the cell's text only. Deleting reads the name from the list,
            // where it has no such addition.
            auto *user = new QTableWidgetItem(store->isWaitingToBeStored(c)
                                                  ? QStringLiteral("%1 (waiting for the keyring)").arg(c.username)
                                                  : c.username);
            user->setForeground(secondary);
            loginTable->setItem(row, 1, user);
            QToolButton *remove = browserRowButton(QStringLiteral("trash"), dark ? QColor(255, 69, 58) : QColor(255, 59, 48), 14,
                                                   QStringLiteral("Delete"), loginTable);
            loginTable->setCellWidget(row, 2, remove);
            connect(remove, &QToolButton::clicked, dialog, [loginTable, logins, remove] {
                // The button finds its present row, which is also its index in the list; -1 means
                // it is no longer in the table.
                const int at = rowOfButton(loginTable, 2, remove);
                if (at < 0 || at >= logins->size())
                    return;
                BrowserPasswordManager::instance()->deleteCredential(logins->at(at).domain, logins->at(at).username);
                logins->removeAt(at);
                loginTable->removeRow(at);
            });
        }
        neverTable->setRowCount(0);
        for (const QString &domain : std::as_const(*domains)) {
            const int row = neverTable->rowCount();
            neverTable->insertRow(row);
            neverTable->setItem(row, 0, new QTableWidgetItem(domain));
            QToolButton *remove = browserRowButton(QStringLiteral("minus.circle"), dark ? QColor(255, 159, 10) : QColor(255, 149, 0),
                                                   14, QStringLiteral("Remove"), neverTable);
            neverTable->setCellWidget(row, 1, remove);
            connect(remove, &QToolButton::clicked, dialog, [neverTable, domains, remove] {
                const int at = rowOfButton(neverTable, 1, remove);
                if (at < 0 || at >= domains->size())
                    return;
                BrowserPasswordManager::instance()->removeNeverSaveDomain(domains->at(at));
                domains->removeAt(at);
                neverTable->removeRow(at);
            });
        }
        // 28 pixels a row and 4 to spare: three sites take 88, while four would need 116 and are
        // held at 100, so the table scrolls from there on.
        neverTable->setFixedHeight(qMin(100, 28 * int(domains->size()) + 4));
        neverSection->setVisible(!domains->isEmpty());
    };
    // The first fill is done by hand; later ones come from the two signals. Both connections have
    // the dialog as context and end with it, so the pointers the fill has captured are not used
    // after the dialog has gone.
    fill();
    connect(store, &BrowserPasswordManager::storedLoginsChanged, dialog, fill);
    connect(KTAppearance::instance(), &KTAppearance::appearanceChanged, dialog, fill);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setDefault(true);
    close->setMinimumWidth(80);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    dialog->open();
}
