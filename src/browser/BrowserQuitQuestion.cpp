#include "BrowserQuitQuestion.h"

#include "BrowserLog.h"
#include "BrowserPasswordManager.h"
#include "BrowserViewController.h"
#include "KTPlainText.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <utility>

BrowserQuitQuestion *BrowserQuitQuestion::instance()
{
    static BrowserQuitQuestion *question = new BrowserQuitQuestion(QCoreApplication::instance());
    return question;
}

QString BrowserQuitQuestion::waitingText(int count)
{
    return count == 1 ? QStringLiteral("1 password is waiting for the keyring to be unlocked.")
                      : QStringLiteral("%1 passwords are waiting for the keyring to be unlocked.").arg(count);
}

void BrowserQuitQuestion::requestQuit(QWidget *parent, std::function<void()> quit)
{
    if (m_quit) {
        // Another Quit while this one waits: what it waits on is put to the user again, so a
        // Quit never does nothing (the keyring's unlock prompt may be hidden or ignored).
        if (parent && parent->isVisible())
            m_parent = parent;
        for (const QPointer<QMessageBox> &open : std::as_const(m_saveQuestions)) {
            if (open && open->isVisible()) {
                open->raise();
                open->activateWindow();
                return;
            }
        }
        if (m_box && m_box->isVisible()) {
            m_box->raise();
            m_box->activateWindow();
            return;
        }
        m_unlockChosen = false;
        proceed();
        return;
    }
    m_quit = std::move(quit);
    m_parent = parent;
    m_unlockChosen = false;
    // A store nobody made holds nothing unsaved; making it now would read files and ask the keyring.
    if (BrowserPasswordManager *store = BrowserPasswordManager::instanceIfMade()) {
        connect(store, &BrowserPasswordManager::keyringAnswered, this, &BrowserQuitQuestion::keyringAnswered,
                Qt::UniqueConnection);
        connect(store, &BrowserPasswordManager::storedLoginsChanged, this, &BrowserQuitQuestion::proceed,
                Qt::UniqueConnection);
    }
    proceed();
}

void BrowserQuitQuestion::proceed()
{
    if (!m_quit)
        return;
    // Save questions opened for this quit are answered first.
    for (const QPointer<QMessageBox> &open : std::as_const(m_saveQuestions))
        if (open && open->isVisible())
            return;
    m_saveQuestions.clear();
    BrowserPasswordManager *store = BrowserPasswordManager::instanceIfMade();
    if (!store) {
        finish();
        return;
    }
    QWidget *parent = m_parent && m_parent->isVisible() ? m_parent.data() : nullptr;
    // Held until the refused sites were known, and they still are not: asked now, since the
    // user's answer is the only one left (it may be "Never for This Site").
    for (const BrowserPasswordManager::HeldSaveOffer &offer : store->takeHeldSaveOffers()) {
        if (store->neverSaveListKnown() && store->isNeverSaveDomain(offer.page.host(QUrl::FullyDecoded)))
            continue;
        if (QMessageBox *box = BrowserViewController::openSaveQuestion(parent, offer.page, offer.username, offer.password)) {
            m_saveQuestions << box;
            connect(box, &QDialog::finished, this, &BrowserQuitQuestion::proceed, Qt::QueuedConnection);
        }
    }
    if (!m_saveQuestions.isEmpty())
        return;
    const int count = store->waitingLoginCount();
    if (count == 0) {
        finish();
        return;
    }
    if (m_unlockChosen)
        return; // the keyring was asked again; its answer decides
    askAboutWaitingLogins(count);
}

// With the key the waiting logins are written and the quit goes on; without it (the prompt was
// dismissed), the user is asked again.
void BrowserQuitQuestion::keyringAnswered()
{
    if (!m_quit)
        return;
    BrowserPasswordManager *store = BrowserPasswordManager::instanceIfMade();
    if (m_unlockChosen && store && !store->isAskingKeyring())
        m_unlockChosen = false;
    proceed();
}

void BrowserQuitQuestion::askAboutWaitingLogins(int count)
{
    if (m_box && m_box->isVisible()) {
        m_box->setText(waitingText(count));
        return;
    }
    QWidget *parent = m_parent && m_parent->isVisible() ? m_parent.data() : nullptr;
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), waitingText(count), QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("passwordsWaitingAtQuit"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *unlock = box->addButton(QStringLiteral("Unlock"), QMessageBox::AcceptRole);
    QPushButton *drop = box->addButton(QStringLiteral("Quit without saving them"), QMessageBox::DestructiveRole);
    box->setDefaultButton(unlock);
    // Neither Escape nor the window's close button answers: the user chooses one of the two.
    connect(box, &QMessageBox::buttonClicked, this, [this, unlock, drop](QAbstractButton *clicked) {
        if (clicked == drop) {
            quitWithoutWaitingLogins();
        } else if (clicked == unlock) {
            BrowserPasswordManager *store = BrowserPasswordManager::instanceIfMade();
            m_unlockChosen = true;
            if (store)
                store->userWantsLogins();
            // Nothing asked (no store, or no keyring to ask): the question comes back.
            if (!store || !store->isAskingKeyring()) {
                m_unlockChosen = false;
                QTimer::singleShot(0, this, &BrowserQuitQuestion::proceed);
            }
        }
    });
    m_box = box;
    box->open();
}

void BrowserQuitQuestion::quitWithoutAsking(std::function<void()> quit)
{
    if (!m_quit)
        m_quit = std::move(quit);
    if (BrowserPasswordManager *store = BrowserPasswordManager::instanceIfMade())
        store->endWithoutWaitingLogins();
    finish();
}

void BrowserQuitQuestion::quitWithoutWaitingLogins()
{
    if (!m_quit)
        return;
    browserLogLine(QStringLiteral("Quitting without the passwords that wait for the keyring"));
    if (BrowserPasswordManager *store = BrowserPasswordManager::instanceIfMade())
        store->quitWithoutWaitingLogins();
    finish();
}

void BrowserQuitQuestion::finish()
{
    const std::function<void()> quit = std::exchange(m_quit, {});
    m_unlockChosen = false;
    m_saveQuestions.clear();
    if (m_box) {
        // Hidden and deleted without an answer: the logins were stored meanwhile.
        m_box->hide();
        m_box->deleteLater();
    }
    if (quit)
        quit();
}

QMessageBox *BrowserQuitQuestion::showSitesNotStored(QWidget *parent, const QStringList &sites)
{
    if (sites.isEmpty())
        return nullptr;
    if (parent && !parent->isVisible())
        parent = nullptr;
    const QString text = sites.size() == 1 ? QStringLiteral("The password saved for this site was not stored: the keyring "
                                                            "was still locked when Keltrano Voice was ended.")
                                           : QStringLiteral("The passwords saved for these sites were not stored: the "
                                                            "keyring was still locked when Keltrano Voice was ended.");
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("passwordsNotStoredAtLastEnd"));
    box->setTextFormat(Qt::PlainText);
    // The sites as the log named them, one a line; never a user name or a password.
    KTPlainText::setInformativeText(box, sites.join(QLatin1Char('\n')));
    browserLogLine(QStringLiteral("Telling the user that passwords were not stored when the program was last ended, "
                                  "for: ")
                   + sites.join(QStringLiteral(", ")));
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}
