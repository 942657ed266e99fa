// The shell header: layout by width, badge and pill, the account menu, and account switching
// against the stand-in service with the SIP engine on a scripted stack.
#include "KTAccountStandIn.h"
#include "KTJson.h"
#include "KTLogCapture.h"
#include "KTLoginTestAccess.h"
#include "KTShellHeaderView.h"
#include "SIPManager.h"
#include "ScriptedSIPBackend.h"

#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

using namespace KTAccountStandIn;

namespace {
const QString kToken = QStringLiteral("feedface00feedface00feedface00feedface00feedface00feedface001234");
constexpr int kVoicePort = 3022;

// An empty company is left out of the map altogether, so the menu meets a missing key, as with an
// account that has no company.
QVariantMap account(qint64 id, const QString &name, const QString &company = {}, bool active = false)
{
    QVariantMap a{{"id", id}, {"name", name}, {"active", active}};
    if (!company.isEmpty())
        a.insert("company", company);
    return a;
}

// What a label shows, whether Qt took its text as markup or not.
QString shownText(const QLabel *label)
{
    // Follows QLabel's own rule: with AutoText, Qt guesses from the text. A raw "<b>Acme</b>"
    // would come out as "Acme" here, and the comparison with the literal name would fail.
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return label->text();
    // Rendering through a document also turns escapes back into characters, so a caller that
    // escapes the name and one that sets plain text both pass.
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// Gives the first visible top-level widget of type T, or null. The visibility test passes over
// boxes that are closed but not yet deleted.
template<typename T> T *topLevel()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    return nullptr;
}

// Turns a menu into lines that can be compared in one step: "---" for a separator, "(disabled)",
// and "[x]" or "[ ]" for checkable entries. The text is taken raw, so an escaped "&&" stays
// visible as such.
QStringList describeMenu(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator()) {
            out << "---";
            continue;
        }
        QString line = a->text();
        if (!a->isEnabled())
            line += " (disabled)";
        if (a->isCheckable())
            line += a->isChecked() ? " [x]" : " [ ]";
        out << line;
    }
    return out;
}
} // namespace

// The login manager and the SIP manager are single instances shared by all the tests, as is the
// flag for a switch in flight. init() therefore has to bring them back to a known state each time.
class tst_ShellHeader : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;
    KTLoginManager *login = nullptr;
    SIPManager *sip = nullptr;

    // Writes a credentials file whose current account is a copy of the active entry. A given
    // company goes into that copy only, so the current account and its list entry can differ.
    void useAccounts(const QVariantList &accounts, const QString &company = {}, bool phone = true)
    {
        QVariantMap current;
        for (const QVariant &a : accounts)
            if (a.toMap().value("active").toBool())
                current = a.toMap();
        if (!company.isEmpty())
            current.insert("company", company);
        // A failed QVERIFY in a helper leaves only the helper. The calling test is marked as
        // failed but runs on.
        QVERIFY(login->writeCredentialsFile({{"account", current}, {"accounts", accounts}, {"phone_enabled", phone}}));
        // The result is not needed: the call is made so that the manager takes up the accounts
        // just written.
        login->cachedSIPCredentials(); // read back, as on a start
    }
    // Sets up what the service answers to a switch: with a switchError the switch is refused with
    // that text, and with a delay the answer comes late.
    void useProfile(const QString &switchError = {}, int delayMs = 0)
    {
        QJsonObject p = v2Profile(3);
        p["pairedDevice"] = login->deviceIdentifier();
        if (!switchError.isEmpty())
            p["switchError"] = switchError;
        // Targets are keyed by the account id as a string. Only 8 and 9 have one, so tests that
        // complete a switch must use these ids.
        p["switchTargets"] = QJsonObject{{"8", v2Profile(11, "Beta")["v2"]}, {"9", v2Profile(12, "Gamma")["v2"]}};
        QVERIFY(setAccount(standIn, QJsonObject{{"profiles", QJsonObject{{kToken, p}}}}));
        if (delayMs)
            QVERIFY(standIn.setFault("primary", kVoicePort, "delay", 0, {}, delayMs));
    }
    // Reads the ids from the request log of the service, not from the client. A request sent by
    // mistake shows up even if its answer was ignored.
    QList<qint64> switchRequests()
    {
        QList<qint64> ids;
        for (const QJsonValue &r : standIn.requests(QString(), kVoicePort))
            if (r["url"].toString().startsWith("/switchAccountV2/"))
                ids << KTJson::parseObject(r["body"].toString().toUtf8()).value("account_id").toLongLong();
        return ids;
    }
    // Matches the raw action text exactly, including any doubled "&".
    static QAction *actionNamed(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(start(standIn), qPrintable(standIn.lastError()));
        login = KTLoginManager::instance();
        // The factory must be in place before the first account is added, so that the SIP engine
        // works on the scripted stack.
        SIPManager::setBackendFactory([] { return new ScriptedSIPBackend; });
        sip = SIPManager::instance();
        QVERIFY(sip->addAccount(ScriptedSIPBackend::credentials()));
    }

    // Also clears up after a test that stopped halfway, since a failed check returns at once and
    // skips the rest of that test.
    void init()
    {
        QVERIFY(standIn.reset());
        QVERIFY(login->writeTokenFile(kToken));
        // The logout test leaves this flag set, and writing a token does not stand in for clearing
        // it here.
        KTLoginManagerTestAccess::d(login)->isLoggedOut = false;
        useAccounts({account(7, "Acme", {}, true), account(8, "Beta"), account(9, "Gamma")});
        useProfile();
        // A call left over would make the header refuse every switch in the next test.
        for (const SIPCallInfo &call : sip->calls())
            sip->hangupCall(call.callId);
        // The flag is static, so a switch begun by an earlier test would block this one until its
        // answer arrives.
        QTRY_COMPARE(KTShellHeaderView::isSwitchInFlight(), false);
    }
    void cleanup()
    {
        // Dialogs left open by a failed test would otherwise be found by topLevel() in the next
        // one.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w) || qobject_cast<QInputDialog *>(w))
                w->close();
    }

    // ---- layout ------------------------------------------------------------------------------

    void geometryByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("bell");
        QTest::addColumn<QRect>("help");
        QTest::addColumn<QRect>("sideCar");
        QTest::addColumn<int>("pillRight"); // the pill's x + width, or -1 when hidden
        QTest::addColumn<QRect>("search");
        // Positions count from the right edge: bell 1200 - 72 = 1128, then help and side car 30
        // further left each. The search field is centred: 370 + 460 / 2 = 600.
        QTest::newRow("wide") << 1200 << true << "" << "" << QRect(1128, 13, 26, 26) << QRect(1098, 13, 26, 26)
                              << QRect(1068, 13, 26, 26) << -1 << QRect(370, 12, 460, 28);
        // Without the phone buttons, help moves into the bell's place, 600 - 72 = 528, and the
        // pill ends 12 before it at 516.
        QTest::newRow("no phone, pill") << 600 << false << "00:42" << "" << QRect() << QRect(528, 13, 26, 26) << QRect()
                                        << 516 << QRect(188, 12, 223, 28);
        QTest::newRow("narrow") << 400 << true << "" << "" << QRect(328, 13, 26, 26) << QRect(298, 13, 26, 26)
                                << QRect(268, 13, 26, 26) << -1 << QRect(187, 12, 120, 28);
        // The title takes 16 to 436, so the search field can no longer be centred. It begins 16
        // further on at 452 and ends at 848, which is 20 before the side car button.
        QTest::newRow("long name") << 1000 << true << "" << "A company name long enough to need more room than there is"
                                   << QRect(928, 13, 26, 26) << QRect(898, 13, 26, 26) << QRect(868, 13, 26, 26) << -1
                                   << QRect(452, 12, 396, 28);
    }
    void geometryByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, phone);
        QFETCH(QString, pill);
        QFETCH(QString, name);
        QFETCH(QRect, bell);
        QFETCH(QRect, help);
        QFETCH(QRect, sideCar);
        QFETCH(int, pillRight);
        QFETCH(QRect, search);
        KTShellHeaderView header;
        header.resize(width, 52);
        header.setPhoneButtonsVisible(phone);
        header.setCallPillText(pill);
        header.setAccountName(name);
        header.show();
        QCOMPARE(header.height(), 52);
        QCOMPARE(header.findChild<QToolButton *>("accountButton")->geometry(), QRect(width - 38, 13, 26, 26));
        auto *bellButton = header.findChild<QToolButton *>("notificationsButton");
        auto *sideCarButton = header.findChild<QToolButton *>("sideCarButton");
        QCOMPARE(bellButton->isVisible(), phone);
        QCOMPARE(sideCarButton->isVisible(), phone);
        // Hidden buttons have no geometry worth checking, so the rows without a phone leave their
        // rectangles empty.
        if (phone) {
            QCOMPARE(bellButton->geometry(), bell);
            QCOMPARE(sideCarButton->geometry(), sideCar);
        }
        QCOMPARE(header.findChild<QToolButton *>("helpButton")->geometry(), help);
        auto *pillButton = header.findChild<QPushButton *>("callPill");
        QCOMPARE(pillButton->isVisible(), pillRight >= 0);
        if (pillRight >= 0) {
            // The header puts the dot and two spaces in front of the text it was given.
            QCOMPARE(pillButton->text(), "●  " + pill);
            QCOMPARE(pillButton->x() + pillButton->width(), pillRight);
            QCOMPARE(pillButton->geometry().top(), 14);
            QCOMPARE(pillButton->height(), 24);
            // The width depends on the font, so only its limits are checked. For the same reason
            // the rows give the pill's right edge and not its left.
            QVERIFY(pillButton->width() >= 90 && pillButton->width() <= 220);
        }
        QCOMPARE(header.findChild<QPushButton *>("searchButton")->geometry(), search);
        if (name.size() > 40)
            QCOMPARE(header.titleRect(), QRect(16, 17, 420, 18)); // capped at R - 248, at most 420
    }

    // The search field's text and its "Ctrl+K" never lie over each other: the text is cut with
    // "…" before the hint, and a field too narrow for both drops the hint. Each lies inside the
    // field.
    void searchTextBesideItsHint_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<bool>("whole"); // the text is not cut
        QTest::addColumn<bool>("hint");
        QTest::newRow("1100") << 1100 << "" << true << true;
        // A long call pill takes room from the search field. The text gives way first, and the
        // hint goes only when the field is too narrow for both, as at 400.
        QTest::newRow("900, a call") << 900 << "Annabelle Whitfield-Okonkwo · 12:34" << false << true;
        QTest::newRow("760") << 760 << "" << true << true;
        QTest::newRow("760, a call") << 760 << "202 · 0:03" << false << true;
        QTest::newRow("760, a long call pill") << 760 << "Annabelle Whitfield-Okonkwo · 12:34" << false << true;
        QTest::newRow("400") << 400 << "" << false << false;
    }
    void searchTextBesideItsHint()
    {
        QFETCH(int, width);
        QFETCH(QString, pill);
        QFETCH(bool, whole);
        QFETCH(bool, hint);
        KTShellHeaderView header;
        // The title needs a real name here, because its width also limits the room left for the
        // search field.
        header.setAccountName("Demo Company");
        header.resize(width, 52);
        header.setCallPillText(pill);
        header.show();
        auto *field = header.findChild<QPushButton *>("searchButton");
        const QString full = " Search screens and actions…";
        const QString text = field->text();
        QCOMPARE(text == full, whole);
        // A cut text must really be shorter, still begin with the first word and end with the
        // ellipsis. An empty or wholly dropped text would fail.
        QVERIFY2(whole || (text.endsWith("…") && text.size() < full.size() && text.startsWith(" Search")), qPrintable(text));
        // The tool tip is there only when the text is cut.
        QCOMPARE(field->toolTip().isEmpty(), whole);
        const QRect shown = header.searchTextRect();
        QVERIFY2(field->geometry().contains(shown), qPrintable(text));
        QCOMPARE(!header.searchHintRect().isEmpty(), hint);
        if (hint) {
            QVERIFY(field->geometry().contains(header.searchHintRect()));
            // right() is the last pixel inside the rectangle. A text ending at 200 needs the hint
            // to begin at 208 or later.
            QVERIFY2(shown.right() + 8 <= header.searchHintRect().left(),
                     qPrintable(QString("%1 ends at %2, the hint begins at %3").arg(text).arg(shown.right()).arg(header.searchHintRect().left())));
        }
        // Saves a picture of each row when KT_SCREENSHOTS names a directory. The row "900, a call"
        // becomes "header-900,-a-call.png".
        if (const QString shots = qEnvironmentVariable("KT_SCREENSHOTS"); !shots.isEmpty())
            header.grab().save(QDir(shots).filePath(QString("header-%1.png").arg(QTest::currentDataTag()).replace(' ', '-')));
        // Widened, the whole text comes back.
        header.setCallPillText(QString());
        header.resize(1100, 52);
        // The header has to keep the full text apart from the button's text. Cutting what the
        // button already shows could never bring it back.
        QCOMPARE(field->text(), full);
        QVERIFY(!header.searchHintRect().isEmpty());
    }

    void badgeByCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text"); // empty: hidden
        QTest::newRow("0") << 0 << "";
        QTest::newRow("1") << 1 << "1";
        // 99 is the last count shown as a number; from 100 on the badge reads "99+".
        QTest::newRow("99") << 99 << "99";
        QTest::newRow("100") << 100 << "99+";
    }
    void badgeByCount()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        KTShellHeaderView header;
        header.resize(800, 52);
        header.show();
        header.setNotificationCount(count);
        auto *badge = header.findChild<QLabel *>("badge");
        QCOMPARE(badge->isVisible(), !text.isEmpty());
        if (!text.isEmpty()) {
            QCOMPARE(badge->text(), text);
            // The bell begins at 800 - 72 = 728, and the badge sits 18 to the right of that, at
            // 746.
            QCOMPARE(badge->pos(), QPoint(800 - 72 + 18, 12));
            QCOMPARE(badge->height(), 14);
            QVERIFY(badge->width() >= 15);
        }
        // Hiding the phone buttons hides the badge whatever the count.
        header.setPhoneButtonsVisible(false);
        QVERIFY(!badge->isVisible());
        header.setPhoneButtonsVisible(true);
        // The count outlasts the hiding: the badge returns without being set again, and a count of
        // 0 still shows none.
        QCOMPARE(badge->isVisible(), !text.isEmpty());
    }

    void buttonsEmitTheirSignals()
    {
        KTShellHeaderView header;
        header.resize(900, 52);
        header.show();
        QSignalSpy search(&header, &KTShellHeaderView::didInvokeSearch);
        QSignalSpy help(&header, &KTShellHeaderView::didInvokeHelp);
        QSignalSpy sideCar(&header, &KTShellHeaderView::didToggleSideCar);
        QSignalSpy bell(&header, &KTShellHeaderView::didInvokeNotifications);
        QSignalSpy accountSpy(&header, &KTShellHeaderView::didInvokeAccount);
        QSignalSpy pill(&header, &KTShellHeaderView::didInvokeCallPill);
        // The pill is hidden while it has no text, so it needs one before it can be clicked.
        header.setCallPillText("Bob 01:02");
        for (const char *name : {"searchButton", "helpButton", "sideCarButton", "notificationsButton", "accountButton", "callPill"})
            QTest::mouseClick(header.findChild<QAbstractButton *>(name), Qt::LeftButton);
        QCOMPARE(search.size(), 1);
        // The help, bell and account signals carry the button that was clicked, so the receiver
        // knows which widget it came from.
        QCOMPARE(help.first().first().value<QWidget *>(), header.findChild<QWidget *>("helpButton"));
        QCOMPARE(sideCar.size(), 1);
        QCOMPARE(bell.first().first().value<QWidget *>(), header.findChild<QWidget *>("notificationsButton"));
        QCOMPARE(accountSpy.first().first().value<QWidget *>(), header.findChild<QWidget *>("accountButton"));
        QCOMPARE(pill.size(), 1);
        // Texts and tool tips.
        auto *accountButton = header.findChild<QToolButton *>("accountButton");
        QCOMPARE(accountButton->text(), QString("KT"));
        header.setAccountInitials("AE");
        QCOMPARE(accountButton->text(), QString("AE"));
        auto *toggle = header.findChild<QToolButton *>("sideCarButton");
        // The tool tip names what the next click will do, so it reads "Hide" while the side car is
        // visible, which is the state at the start.
        QCOMPARE(toggle->toolTip(), QString("Hide Extensions (Ctrl+E)"));
        header.setSideCarVisible(false);
        QCOMPARE(toggle->toolTip(), QString("Show Extensions (Ctrl+E)"));
        QCOMPARE(header.findChild<QPushButton *>("searchButton")->text(), QString(" Search screens and actions…"));
        header.setCallPillText(QString());
        QVERIFY(!header.findChild<QPushButton *>("callPill")->isVisible());
    }

    void titleToolTipShowsTheNameLiterally()
    {
        QWidget window;
        auto *header = new KTShellHeaderView(&window);
        header->resize(900, 52);
        window.resize(900, 52);
        // A name with tags and an ampersand, which a tool tip would render as markup if it were
        // passed on unescaped.
        const QString name = "<b>Acme</b> & <i>Sons</i>";
        header->setAccountName(name);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint at = header->titleRect().center();
        // Sends the help event straight to the title instead of hovering and waiting for Qt's tool
        // tip delay.
        QHelpEvent event(QEvent::ToolTip, at, header->mapToGlobal(at));
        QApplication::sendEvent(header, &event);
        QTRY_VERIFY(QToolTip::isVisible());
        QLabel *tip = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible())
                tip = qobject_cast<QLabel *>(w);
        QVERIFY(tip);
        QCOMPARE(shownText(tip), "Account: " + name);
        // Hides the tip now so that it does not stay up into the next test.
        QToolTip::hideText();
    }

    // ---- the account menu ----------------------------------------------------------------------

    void accountMenu_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("company");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QStringList>("expected");
        // "&" is doubled because a single one in an action's text marks a shortcut letter and
        // would not be shown.
        QTest::newRow("1 account, phone on") << 1 << "Acme & Sons" << true
                                             << QStringList{"Acme && Sons (disabled)", "---"};
        // With nothing to say the menu stays empty, without even a separator.
        QTest::newRow("1 account, no company") << 1 << "" << true << QStringList{};
        QTest::newRow("1 account, phone off") << 1 << "" << false
                                              << QStringList{"No phone extension in this account (disabled)", "---"};
        // Accounts are listed by company, or by name when there is no company, as with "Name 2".
        QTest::newRow("3 accounts") << 3 << "" << true
                                    << QStringList{"Accounts (disabled)", "Co 1 && Partners [x]", "Name 2 [ ]", "Co 3 [ ]", "---"};
        QTest::newRow("3 accounts, phone off")
            << 3 << "" << false
            << QStringList{"Accounts (disabled)", "Co 1 && Partners [x]", "Name 2 [ ]", "Co 3 [ ]",
                           "No phone extension in this account (disabled)", "---"};
        // With six accounts the menu no longer lists them. It shows the current company and one
        // entry that opens the dialog.
        QTest::newRow("6 accounts") << 6 << "Co 1 & Partners" << true
                                    << QStringList{"Co 1 && Partners (disabled)", "Switch Account…", "---"};
    }
    void accountMenu()
    {
        QFETCH(int, count);
        QFETCH(QString, company);
        QFETCH(bool, phone);
        QFETCH(QStringList, expected);
        QVariantList accounts;
        // Account 1 is the active one and has an ampersand in its company; account 2 has no
        // company, to bring out the fallback to the name.
        for (int i = 1; i <= count; ++i)
            accounts << account(i, QString("Name %1").arg(i),
                                i == 2 ? QString() : i == 1 ? QString("Co 1 & Partners") : QString("Co %1").arg(i), i == 1);
        useAccounts(accounts, company, phone);
        if (count == 1 && company.isEmpty()) // the current account itself has no company
        {
            // useAccounts() copied the company of the active entry into the current account. Here
            // it is replaced by an account with nothing but an id, while the list keeps its
            // company.
            QVERIFY(login->writeCredentialsFile({{"account", QVariantMap{{"id", 1}}}, {"accounts", accounts}, {"phone_enabled", phone}}));
            login->cachedSIPCredentials();
        }
        QMenu menu;
        KTShellHeaderView::populateAccountMenu(&menu, nullptr);
        QCOMPARE(describeMenu(&menu), expected);
        KTShellHeaderView::populateAccountMenu(nullptr, nullptr); // nothing to fill
    }

    // ---- switching ---------------------------------------------------------------------------

    void switchFromTheMenu()
    {
        KTLogCapture log;
        QWidget window;
        QMenu menu;
        KTShellHeaderView::populateAccountMenu(&menu, &window);
        // The active account does nothing.
        actionNamed(&menu, "Acme")->trigger();
        QVERIFY(!KTShellHeaderView::isSwitchInFlight());
        actionNamed(&menu, "Beta")->trigger();
        // The flag is set inside trigger(), before any answer, so a second click has no gap to
        // slip through.
        QVERIFY(KTShellHeaderView::isSwitchInFlight());
        QTRY_VERIFY_WITH_TIMEOUT(!KTShellHeaderView::isSwitchInFlight(), 10000);
        // A single request for 8 also proves that choosing the active account sent nothing.
        QCOMPARE(switchRequests(), QList<qint64>{8});
        QVERIFY(log.contains("[KTShellHeaderView] Switched to account Beta"));
        QVERIFY(!topLevel<QMessageBox>());
        QCOMPARE(login->currentAccount().value("name").toString(), QString("Beta"));
    }

    void refusedSwitchShowsTheTextsLiterally()
    {
        const QString evil = "<i>Evil</i> & Co";
        // The company is the title shown for account 8, so its markup ends up in the message box.
        // The service's refusal text carries tags of its own.
        useAccounts({account(7, "Acme", {}, true), account(8, "Beta", evil)});
        useProfile("<b>gone</b>");
        QWidget window;
        window.show();
        KTShellHeaderView::switchToAccountID(8, &window);
        QMessageBox *box = nullptr;
        // The assignment sits in the condition on purpose: the macro repeats it until a box
        // appears, and the pointer stays usable afterwards.
        QTRY_VERIFY_WITH_TIMEOUT((box = topLevel<QMessageBox>()), 10000);
        QCOMPARE(box->parentWidget(), &window);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        // QMessageBox gives its two labels these object names, which is the only handle on them
        // from outside.
        QCOMPARE(shownText(box->findChild<QLabel *>("qt_msgbox_label")), "Couldn't switch to " + evil);
        QCOMPARE(shownText(box->findChild<QLabel *>("qt_msgbox_informativelabel")),
                 QString("The account could not be switched (<b>gone</b>)."));
        // The flag is already clear while the box is still open, so the user's reading time does
        // not block another switch.
        QVERIFY(!KTShellHeaderView::isSwitchInFlight());
        box->close();
        // A new attempt is taken at once.
        useProfile();
        KTShellHeaderView::switchToAccountID(8, &window);
        QTRY_VERIFY_WITH_TIMEOUT(!KTShellHeaderView::isSwitchInFlight(), 10000);
        // Both attempts reached the service: the refused one and the repeat.
        QCOMPARE(switchRequests(), (QList<qint64>{8, 8}));
    }

    void switchesThatSendNothing()
    {
        // During a call.
        sip->makeCall("2000");
        QCOMPARE(sip->callCount(), 1);
        KTShellHeaderView::switchToAccountID(8, nullptr);
        // The refusal is decided locally and at once, without asking the service.
        QVERIFY(!KTShellHeaderView::isSwitchInFlight());
        for (const SIPCallInfo &call : sip->calls())
            sip->hangupCall(call.callId);
        // Hanging up may finish later, and a call still counted would hide what the next steps are
        // testing.
        QTRY_COMPARE(sip->callCount(), 0);
        // Ids of 0 and below.
        KTShellHeaderView::switchToAccountID(0, nullptr);
        KTShellHeaderView::switchToAccountID(-3, nullptr);
        // While another switch is on its way.
        useProfile({}, 400);
        KTShellHeaderView::switchToAccountID(8, nullptr);
        KTShellHeaderView::switchToAccountID(9, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!KTShellHeaderView::isSwitchInFlight(), 10000);
        // Leaves time for a wrongly sent request to reach the log before it is read.
        QTest::qWait(100);
        // One list settles all the cases: a switch sent during the call would add another 8, and
        // the others would add 0, -3 or 9.
        QCOMPARE(switchRequests(), QList<qint64>{8});
    }

    void logoutDuringASwitchAllowsTheNext()
    {
        useProfile();
        // The switch's answer waits at a gate until the logout has happened.
        QVERIFY(standIn.holdAt("primary", kVoicePort, "switch"));
        KTShellHeaderView::switchToAccountID(8, nullptr);
        // Once an answer is held, the request has arrived and the switch is truly halfway. Logging
        // out earlier could test a request that was never sent.
        QTRY_COMPARE_WITH_TIMEOUT(standIn.heldAt("switch"), 1, 10000);
        QCOMPARE(switchRequests().size(), 1);
        // The capture starts before the logout, so the line about the dropped answer cannot be
        // missed.
        KTLogCapture log;
        login->logout();
        QVERIFY(!KTShellHeaderView::isSwitchInFlight());
        QVERIFY(standIn.release("switch"));
        // The dropped answer changes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("[KTLoginManager] Ignoring account switch answer - logged out"), 10000);
        QTest::qWait(100);
        QVERIFY(!KTShellHeaderView::isSwitchInFlight());
        QVERIFY(!topLevel<QMessageBox>());
        // Puts back the token, the flag and the accounts as init() does, since the logout ended
        // that state.
        QVERIFY(login->writeTokenFile(kToken));
        KTLoginManagerTestAccess::d(login)->isLoggedOut = false;
        useAccounts({account(7, "Acme", {}, true), account(8, "Beta")});
        useProfile();
        KTShellHeaderView::switchToAccountID(8, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!KTShellHeaderView::isSwitchInFlight(), 10000);
        QCOMPARE(switchRequests(), (QList<qint64>{8, 8}));
    }

    void switchDialog_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QList<qint64>>("sent");
        // Rows count from 0, so row 4 is the fifth account, whose id is 9. Row 2 is the third, the
        // active one, and choosing it sends nothing.
        QTest::newRow("another account") << 4 << QList<qint64>{9};
        QTest::newRow("the active account") << 2 << QList<qint64>{};
    }
    void switchDialog()
    {
        QFETCH(int, row);
        QFETCH(QList<qint64>, sent);
        QVariantList accounts;
        // The ids are 1, 2, 3, 4, 9, 6. The 9 is out of step with its row, so code that took the
        // row for the id would send the wrong number, and it is an id the service has a target
        // for.
        for (int i = 1; i <= 6; ++i)
            accounts << account(i == 5 ? 9 : i, "Same", {}, i == 3);
        useAccounts(accounts);
        QWidget window;
        window.show();
        QMenu menu;
        KTShellHeaderView::populateAccountMenu(&menu, &window);
        actionNamed(&menu, "Switch Account…")->trigger();
        // Found directly after trigger(), so the dialog must open without blocking in an event
        // loop of its own.
        QInputDialog *dialog = topLevel<QInputDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Switch Account"));
        QCOMPARE(dialog->labelText(), QString("Choose the account to work in:"));
        QCOMPARE(dialog->okButtonText(), QString("Switch"));
        QCOMPARE(dialog->comboBoxItems().size(), 6);
        auto *list = dialog->findChild<QListView *>();
        QVERIFY(list && list->isVisible());
        // Every title is the same: the row says which account it is.
        list->setCurrentIndex(list->model()->index(row, 0));
        dialog->accept();
        // Lets the dialog's result take effect first. Otherwise the flag could still be clear
        // because the switch had not begun, and the wait would end too early.
        QTest::qWait(50);
        if (!sent.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!KTShellHeaderView::isSwitchInFlight(), 10000);
        QCOMPARE(switchRequests(), sent);
    }
};

// Supplies main() with a QApplication, which the widgets, menus and dialogs here need.
QTEST_MAIN(tst_ShellHeader)
#include "tst_shellheader.moc"
