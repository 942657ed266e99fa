// The members menu of the open conversation against the stand-in's socket.io chat service: its
// entries by kind and ownership, contact requests, removing members, leaving, and the video button.

#include "ChatElidedLabel.h"
#include "ChatImageCache.h"
#include "ChatStandInFixture.h"
#include "ChatTestSupport.h"

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>

using namespace ChatTest;

namespace {

// The given list is inserted after conversation() has built the map, so it replaces whatever stood
// under "participants", even a value that came in through `extra`.
QVariantMap withParticipants(const QString &uuid, const QVariantList &participants, const QVariantMap &extra = {})
{
    QVariantMap c = conversation(uuid, 101, "x", true, {}, extra);
    c.insert("participants", participants);
    return c;
}

// The menu as text: one line per entry, a submenu's entries after " > ", separators as "-".
QStringList describe(const QMenu *menu)
{
    // Goes one submenu deep, which gives for example "Ann Lee (@ann) > View Contact | - | Remove
    // from channel". Texts are taken raw, so an escaped "&&" stays doubled in the result.
    QStringList out;
    for (QAction *a : menu->actions()) {
        // Separators are tested first because they have neither a text nor a submenu and would
        // otherwise come out as empty lines.
        if (a->isSeparator()) {
            out << "-";
        } else if (a->menu()) {
            QStringList inner;
            for (QAction *b : a->menu()->actions())
                inner << (b->isSeparator() ? "-" : b->text());
            out << a->text() + " > " + inner.join(" | ");
        } else {
            out << a->text();
        }
    }
    return out;
}

} // namespace

// One service runs for the whole class while each data row gets its own screen, both through the
// fixture `f`. Tests load a list first and then drive the screen through withMenu(), choose() or a
// direct call to a slot.
class tst_ChatMembers : public QObject
{
    Q_OBJECT
    ChatStandInFixture f;

    // Opens the conversation and runs its members menu; `act` gets the menu while it shows.
    void withMenu(const QString &uuid, std::function<void(QMenu *)> act)
    {
        // An already open conversation is not selected again, so the menu opens on the state the
        // test has built up.
        if (f.openUuid() != uuid)
            f.screen->selectConversation(f.find(uuid));
        bool ran = false;
        // The handler is armed before the click, so the menu is caught even when the click does
        // not return until the menu closes. `ran` goes true for any popup; if it is not a QMenu,
        // `act` is skipped and the caller sees its own result unset.
        ChatStandInFixture::onNextPopup(f.screen, [&ran, act](QWidget *w) {
            auto *menu = qobject_cast<QMenu *>(w);
            ran = true;
            if (menu)
                act(menu);
            w->close();
        });
        QTest::mouseClick(f.screen->participantsButton, Qt::LeftButton);
        QTRY_VERIFY(ran);
    }
    // Finds the first entry in menu order that starts with `prefix`, or nullptr. Submenu entries
    // are matched by their whole path, as describe() writes it: "Ann Lee (@ann)" gives the parent
    // entry, while "Ann Lee (@ann) > Remove from channel" is too long for the parent's text and so
    // reaches the child.
    QAction *entry(QMenu *menu, const QString &prefix)
    {
        for (QAction *a : menu->actions()) {
            if (a->text().startsWith(prefix))
                return a;
            if (a->menu()) {
                for (QAction *b : a->menu()->actions()) {
                    if ((a->text() + " > " + b->text()).startsWith(prefix))
                        return b;
                }
            }
        }
        return nullptr;
    }
    // Closes the menu and triggers the entry, as a click on it does.
    void choose(const QString &uuid, const QString &prefix)
    {
        // Stays false when the menu lacks the entry or no menu came up, and the check at the end
        // then fails with the wanted prefix as its message.
        bool found = false;
        withMenu(uuid, [&](QMenu *menu) {
            QAction *chosen = entry(menu, prefix);
            found = chosen;
            menu->close();
            if (chosen)
                chosen->trigger();
        });
        QVERIFY2(found, qPrintable(prefix));
    }
    // Runs `act` on the next message box that shows, whatever menus show before it; the poller
    // ends with the test's screen.
    void onNextBox(std::function<void(QMessageBox *)> act)
    {
        // Polling works while a box runs its own event loop, since timers still fire there. That
        // lets a box be answered although the code that opened it has not returned yet.
        auto *timer = new QTimer(f.screen);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
            auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (b && b->isVisible()) {
                // Stopped before `act` runs: a click in the box can start further event
                // processing, and deleteLater() takes effect only later, so a running timer could
                // call `act` twice.
                timer->stop();
                timer->deleteLater();
                act(b);
            }
        });
        timer->start(10);
    }
    // Returns a visible message box or nullptr. The second search covers a box that is embedded in
    // the screen as a child and so is not a top-level widget.
    QMessageBox *box()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                return b;
        }
        for (QMessageBox *b : f.screen->findChildren<QMessageBox *>()) {
            if (b->isVisible())
                return b;
        }
        return nullptr;
    }
    void loadList(const QVariantList &list)
    {
        // Seeding comes before connecting, so the first list the screen loads already holds these
        // conversations.
        f.seedConversations("alpha", list);
        f.connectAndLoad();
    }

private Q_SLOTS:
    // Runs once before the tests; if it fails, Qt Test runs none of them.
    void initTestCase() { QVERIFY2(f.startService(), qPrintable(f.standIn.lastError())); }
    void init() { f.openScreen(); }
    void cleanup()
    {
        // A test may end with a box still open, as videoButton() does, so boxes are closed before
        // the screen goes.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox *>(w))
                w->close();
        }
        f.closeScreen();
    }

    void menuEntries_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("owner");
        QTest::addColumn<QStringList>("entries");
        // The expected number goes through the formatter, so the rows do not fix its layout
        // themselves.
        const QString num = formatChatPhoneNumber("14155550177");
        // An empty kind and owner 0 mean that the keys are left out of the conversation. "&&" is
        // how an action's text shows a literal ampersand; a single one would mark a shortcut
        // letter.
        QTest::newRow("direct") << "" << qint64(0)
                                << QStringList{"Me Myself (@me)", "Ann Lee (@ann)", "Tom && Jerry (" + num + ")", "Nobody"};
        // Remove is expected for Ann alone: the user's own entry (101) and the two people with id
        // 0 stop at View Contact. For a channel owned by 102 the submenus and Add Member… are gone
        // too.
        QTest::newRow("own channel")
            << "channel" << qint64(101)
            << QStringList{"Me Myself (@me) > View Contact", "Ann Lee (@ann) > View Contact | - | Remove from channel",
                           "Tom && Jerry (" + num + ") > View Contact", "Nobody > View Contact", "-", "Add Member…",
                           "Leave Channel"};
        QTest::newRow("someone else's channel")
            << "channel" << qint64(102)
            << QStringList{"Me Myself (@me)", "Ann Lee (@ann)", "Tom && Jerry (" + num + ")", "Nobody", "-", "Leave Channel"};
        QTest::newRow("own notification list")
            << "notification" << qint64(101)
            << QStringList{"Me Myself (@me) > View Contact", "Ann Lee (@ann) > View Contact | - | Remove from notification list",
                           "Tom && Jerry (" + num + ") > View Contact", "Nobody > View Contact", "-", "Add Recipient…",
                           "Leave Notification List"};
    }
    void menuEntries()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, owner);
        QFETCH(QStringList, entries);
        QVariantMap extra;
        if (!kind.isEmpty())
            extra.insert("kind", kind);
        if (owner)
            extra.insert("owner_id", owner);
        // Covers the label forms: name with handle, name with number, and name alone.
        QVariantList people{participant(101, "Me Myself", "me"), participant(102, "Ann Lee", "ann"),
                            participant(0, "Tom & Jerry", "", "14155550177"), participant(0, "Nobody")};
        loadList({withParticipants("M-1", people, extra)});
        QStringList shown;
        // The texts are copied out while the menu shows and compared afterwards, because a failing
        // QCOMPARE inside the lambda would return from the lambda only.
        withMenu("M-1", [&](QMenu *menu) { shown = describe(menu); });
        QCOMPARE(shown, entries);
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        // First letters of the first and last word, in upper case: "Ann Maria Lee" gives AL and
        // not AM, "ann" gives a single A, and a double space adds no empty word.
        QTest::newRow("two words") << "Ann Lee" << "AL";
        QTest::newRow("one word") << "ann" << "A";
        QTest::newRow("double space") << "Ann  Lee" << "AL";
        QTest::newRow("three words") << "Ann Maria Lee" << "AL";
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        loadList({withParticipants("I-1", {participant(101, "Me"), participant(102, name, "ann")})});
        QImage shown;
        // Entry 0 is the user, so entry 1 is the person under test.
        withMenu("I-1", [&](QMenu *menu) { shown = menu->actions().at(1)->icon().pixmap(20).toImage(); });
        // The expected picture is drawn by chatAvatarPixmap() at the same size, so a difference
        // points to the choice of initials and not to the drawing.
        QCOMPARE(shown, chatAvatarPixmap(f.screen, initials, 20).toImage());
    }

    void contactRequests_data()
    {
        QTest::addColumn<QVariantMap>("person");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("outside number without a name") << participant(0, "", "", "14155550177") << "14155550177" << "";
        QVariantMap mobile = participant(102, "", "ann");
        mobile.insert("endpoint_mobile", "14155550166");
        // "Unknown" is a marker, not the expected text: the test then compares with the
        // participant's own displayName().
        QTest::newRow("endpoint mobile, no name") << mobile << "14155550166" << "Unknown";
        QTest::newRow("user without numbers") << participant(102, "Ann Lee", "ann") << "" << "Ann Lee";
    }
    void contactRequests()
    {
        QFETCH(QVariantMap, person);
        QFETCH(QString, number);
        QFETCH(QString, name);
        loadList({withParticipants("R-1", {participant(101, "Me", "me"), person})});
        QSignalSpy spy(f.screen, &ChatViewController::didRequestContactForNumber);
        withMenu("R-1", [&](QMenu *menu) {
            menu->close();
            // Without a kind the person's entry has no submenu, so triggering the entry itself
            // makes the request. It is expected even without a number, with an empty string in its
            // place.
            menu->actions().at(1)->trigger();
        });
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.constFirst().at(0).toString(), number);
        if (name == "Unknown")
            QCOMPARE(spy.constFirst().at(1).toString(), f.find("R-1")->participants.at(1)->displayName());
        else
            QCOMPARE(spy.constFirst().at(1).toString(), name);
    }

    // Removing a member: the service is asked; the member leaves the list only when it agrees and
    // the conversation is still the open one.
    void removal_data()
    {
        QTest::addColumn<QVariantList>("answer");
        QTest::addColumn<bool>("switchAway");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<int>("beeps");
        // An empty answer leaves the service's reply alone; the other rows replace it.
        QTest::newRow("the service's own answer") << QVariantList{} << false << true << 0;
        QTest::newRow("success as text") << QVariantList{QVariantMap{{"success", "true"}}} << false << true << 0;
        QTest::newRow("refused") << QVariantList{QVariantMap{{"success", false}, {"error", "nope"}}} << false << false << 1;
        QTest::newRow("another conversation open") << QVariantList{QVariantMap{{"success", true}}} << true << false << 0;
    }
    void removal()
    {
        QFETCH(QVariantList, answer);
        QFETCH(bool, switchAway);
        QFETCH(bool, removed);
        QFETCH(int, beeps);
        // The service's own conversations are kept because the switching row needs A-1 to go to.
        QVariantList list = f.serviceConversations();
        list << withParticipants("CH-1", {participant(101, "Me", "me"), participant(102, "Ann Lee", "ann")},
                                 {{"kind", "channel"}, {"owner_id", 101}});
        loadList(list);
        // Switching away: the answer is held until another conversation is open.
        if (!answer.isEmpty())
            f.reply("remove_channel_member", answer, 0, switchAway ? "hold" : "args");
        choose("CH-1", "Ann Lee (@ann) > Remove from channel");
        // Comparing the whole list also proves that the request was sent just once. The member is
        // named by handle, not by id.
        QTRY_COMPARE(f.sent("remove_channel_member"),
                     (QVariantList{QVariantMap{{"api", "chat-key-alpha"}, {"uuid", "CH-1"}, {"handle", "ann"}}}));
        if (switchAway) {
            f.screen->selectConversation(f.find("A-1"));
            f.release("remove_channel_member");
        }
        // Needed before the plain compares: in the rows where nothing is removed, a size of 2
        // would pass even if the answer had not been handled yet.
        f.sync();
        QCOMPARE(f.find("CH-1")->participants.size(), removed ? 1 : 2);
        QCOMPARE(f.beeps, beeps);
        if (beeps)
            QCOMPARE(f.logs.count("[ChatViewController] remove_channel_member failed: nope"), 1);
        if (removed)
            QVERIFY(!f.screen->subtitleLabel->text().contains("Ann"));
    }

    void leaving_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("button");
        QTest::newRow("leave") << "channel" << "Leave Channel" << "Leave this channel?" << "Leave";
        QTest::newRow("leave a notification list")
            << "notification" << "Leave Notification List" << "Leave this notification list?" << "Leave";
        QTest::newRow("cancel") << "channel" << "Leave Channel" << "Leave this channel?" << "Cancel";
    }
    void leaving()
    {
        QFETCH(QString, kind);
        QFETCH(QString, entry);
        QFETCH(QString, question);
        QFETCH(QString, button);
        QVariantList list = f.serviceConversations();
        list << withParticipants("CH-1", {participant(101, "Me", "me"), participant(102, "Ann Lee", "ann")},
                                 {{"kind", kind}, {"owner_id", 101}});
        loadList(list);
        QString asked;
        // Set up before choose(), since the box has to be answered while the triggered entry is
        // still waiting on it.
        onNextBox([&](QMessageBox *b) {
            asked = b->text();
            for (QAbstractButton *x : b->buttons()) {
                // Button texts can carry a shortcut mark, so "&Leave" has to match "Leave". text()
                // returns a copy, and the button keeps its mark.
                if (x->text().remove('&') == button)
                    x->click();
            }
        });
        choose("CH-1", entry);
        QCOMPARE(asked, question);
        if (button == "Cancel") {
            QCOMPARE(f.openUuid(), QString("CH-1"));
            // A request that must not come cannot be waited for, so a stray one gets 100 ms to
            // arrive before the count.
            QTest::qWait(100);
            QCOMPARE(f.count("leave_channel"), 0);
            return;
        }
        // Checked without waiting: the conversation closes at once, ahead of the service's answer.
        QCOMPARE(f.openUuid(), QString());
        QCOMPARE(f.screen->pageStack->currentWidget(), f.screen->emptyPage);
        QTRY_COMPARE(f.sent("leave_channel"), (QVariantList{QVariantMap{{"api", "chat-key-alpha"}, {"uuid", "CH-1"}}}));
        // The answer brings a fresh list, without the conversation left.
        QTRY_VERIFY(!f.find("CH-1"));
        // Shows that the list was renewed and not just emptied.
        QVERIFY(f.find("A-1"));
    }

    // With the channel down a leave would only hide the conversation until the next list.
    void leaveWhileDown()
    {
        loadList({withParticipants("CH-1", {participant(101, "Me", "me"), participant(102, "Ann Lee", "ann")},
                                   {{"kind", "channel"}, {"owner_id", 101}})});
        f.screen->selectConversation(f.find("CH-1"));
        QVERIFY(f.standIn.setFault("primary", ChatStandInFixture::kChat, "down"));
        // The client must have noticed the loss before the click, or the leave would still count
        // as made while connected.
        QTRY_VERIFY(!f.screen->socketClient->isConnected());
        onNextBox([](QMessageBox *b) {
            for (QAbstractButton *x : b->buttons()) {
                if (x->text().remove('&') == "Leave")
                    x->click();
            }
        });
        // The slot is called directly. The poller accepts the question if one is shown, and the
        // outcome must be one beep with the conversation still open.
        f.screen->leaveChannelClicked();
        QCOMPARE(f.beeps, 1);
        QCOMPARE(f.openUuid(), QString("CH-1"));
        // The service is shared by the whole class, so the fault is lifted for the tests that
        // follow.
        QVERIFY(f.standIn.setFault("primary", ChatStandInFixture::kChat, "none"));
    }

    void videoButton_data()
    {
        QTest::addColumn<QVariantList>("people");
        QTest::addColumn<QStringList>("handles");
        // The user's own handle "me" is not among those called.
        QTest::newRow("group with two handles")
            << QVariantList{participant(101, "Me", "me"), participant(102, "Ann", "ann"), participant(103, "Bob", "bob")}
            << QStringList{"ann", "bob"};
        QTest::newRow("text-only") << QVariantList{participant(101, "Me", "me"), participant(0, "", "", "14155550177")}
                                   << QStringList{};
    }
    void videoButton()
    {
        QFETCH(QVariantList, people);
        QFETCH(QStringList, handles);
        loadList({withParticipants("V-1", people)});
        f.screen->selectConversation(f.find("V-1"));
        QSignalSpy spy(f.screen, &ChatViewController::didRequestVideoCallWithHandles);
        f.screen->videoCallButtonClicked();
        if (!handles.isEmpty()) {
            QCOMPARE(spy.size(), 1);
            QCOMPARE(spy.constFirst().constFirst().toStringList(), handles);
            return;
        }
        QCOMPARE(spy.size(), 0);
        // Nothing here answers the box, so the slot has to return while the box stays open.
        QTRY_VERIFY(box());
        QCOMPARE(box()->windowTitle(), QString("No one to video-call here"));
        QCOMPARE(box()->text(), QString("Video calls need Keltrano participants — this conversation has no one with a "
                                        "handle (e.g. it's a text-only/SMS chat)."));
        QCOMPARE(box()->icon(), QMessageBox::Information);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_ChatMembers)
#include "tst_chatmembers.moc"
