// Starting conversations from a number or a handle against the stand-in's socket.io chat service:
// the number and result-row helpers, reopening a loaded conversation, what is asked of the service
// when none matches, and how each kind of answer opens (or does not open) a conversation.

#include "ChatStandInFixture.h"
#include "ChatTestSupport.h"

#include <QLineEdit>

using namespace ChatTest;

class tst_ChatStart : public QObject
{
    Q_OBJECT
    ChatStandInFixture f;

    // A list holding A-1 (with ann) and A-2 (with an outside number written as `stored`).
    void seedNumber(const QString &stored)
    {
        // toMap() and toList() hand out copies, so each changed level has to be put back into its
        // parent: the participant into `parts`, `parts` into `a2`, `a2` into `list`. Leave out one
        // step and the seeded list keeps its old number. It relies on A-2 being second in the list
        // and its outside number being the second participant.
        QVariantList list = f.serviceConversations();
        QVariantMap a2 = list.at(1).toMap();
        QVariantList parts = a2.value("participants").toList();
        QVariantMap outside = parts.at(1).toMap();
        outside.insert("outside_number", stored);
        parts[1] = outside;
        a2.insert("participants", parts);
        list[1] = a2;
        f.seedConversations("alpha", list);
    }

private Q_SLOTS:
    // When initTestCase fails, Qt Test runs none of the test slots, so a service that did not
    // start is reported once with its error text.
    void initTestCase() { QVERIFY2(f.startService(), qPrintable(f.standIn.lastError())); }
    void init() { f.openScreen(); }
    void cleanup()
    {
        // The clock is set on the class, not on one screen, so a pinned time would outlive
        // closeScreen() and leak into the next test. Qt Test calls cleanup() after a failed
        // comparison too, which is why the reset is here and not at the end of reopenByNumber().
        ChatViewController::setClockForTesting({});
        f.closeScreen();
    }

    void normalize_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("expected");
        // Dropping everything but digits leaves 15551234567; that is eleven digits with a leading
        // 1, so the 1 goes as well.
        QTest::newRow("plus, country code, brackets") << "+1 (555) 123-4567" << "5551234567";
        QTest::newRow("leading 1") << "15551234567" << "5551234567";
        QTest::newRow("groups with blanks") << "555 123 4567" << "5551234567";
        // Length alone does not shorten a number: the first of the eleven digits is 2, so all of
        // them stay.
        QTest::newRow("11 digits without a leading 1") << "25551234567" << "25551234567";
        // A leading 1 alone is not enough either; with ten digits it belongs to the number.
        QTest::newRow("ten digits starting with 1") << "1555123456" << "1555123456";
        QTest::newRow("no digits") << "Anonymous" << "";
        // QChar::isDigit() accepts the Arabic-Indic fives, so the helper has to test for 0 to 9
        // itself; here only the seven ASCII digits remain.
        QTest::newRow("other-script digits are not digits") << QString::fromUtf8("٥٥٥1234567") << "1234567";
        QTest::newRow("empty") << "" << "";
    }
    void normalize()
    {
        QFETCH(QString, number);
        QFETCH(QString, expected);
        QCOMPARE(normalizeChatPhoneNumber(number), expected);
    }

    void resultDisplayName_data()
    {
        QTest::addColumn<QVariantMap>("row");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trailing handle dropped") << QVariantMap{{"filtername", "Ann Lee @ann"}} << "Ann Lee";
        // The handle is cut only as the last word of the name; with "smith" behind it, nothing is
        // removed.
        QTest::newRow("word after the handle keeps the name")
            << QVariantMap{{"filtername", "Ann Lee @ann smith"}} << "Ann Lee @ann smith";
        QTest::newRow("bare trailing at sign dropped") << QVariantMap{{"filtername", "Ann Lee @"}} << "Ann Lee";
        QTest::newRow("sms name never cut") << QVariantMap{{"type", "sms"}, {"filtername", "Dana @fox"}} << "Dana @fox";
        QTest::newRow("first name when no filter name") << QVariantMap{{"firstname", " Bob "}} << "Bob";
        // A filter name that is not text is passed over instead of being turned into "42".
        QTest::newRow("number is not a name")
            << QVariantMap{{"filtername", 42}, {"firstname", "Bob"}} << "Bob";
        // The expected text comes from the formatter itself, so this row checks that the number is
        // used and formatted, not how the format looks.
        QTest::newRow("phone when nameless")
            << QVariantMap{{"type", "sms"}, {"outside_phone", "14155550123"}} << formatChatPhoneNumber("14155550123");
        QTest::newRow("nothing") << QVariantMap{} << "Unknown";
    }
    void resultDisplayName()
    {
        QFETCH(QVariantMap, row);
        QFETCH(QString, expected);
        QCOMPARE(chatResultDisplayName(row), expected);
    }

    void firstPresentValue_data()
    {
        QTest::addColumn<QVariantMap>("row");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first key") << QVariantMap{{"user_id", 7}, {"id", 5}} << "7";
        // Presence is decided by the key, not the value: a null under "user_id" is returned and
        // the 5 under "id" is not reached.
        QTest::newRow("null counts as present") << QVariantMap{{"user_id", QVariant::fromValue(nullptr)}, {"id", 5}} << "null";
        QTest::newRow("second key") << QVariantMap{{"id", 5}} << "5";
        QTest::newRow("fallback") << QVariantMap{} << "0";
    }
    void firstPresentValue()
    {
        QFETCH(QVariantMap, row);
        QFETCH(QString, expected);
        const QVariant v = chatFirstPresentValue(row, "user_id", "id", 0);
        // Comparing JSON text keeps types apart: a number gives 7, a string would give a quoted
        // "7", and null differs from a missing value.
        QCOMPARE(QString::fromUtf8(KTJson::serialize(v)), expected);
        // Only text passes through chatVariantString(); a number gives an empty string, not "5".
        QCOMPARE(chatVariantString(5), QString());
        QCOMPARE(chatVariantString(QString("x")), QString("x"));
    }

    // Any written form of the same ten digits reopens the conversation, moves it to the top, pins
    // it and tells the service with a UTC time without milliseconds.
    void reopenByNumber_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        // Both sides are normalised before comparing: the stored 14155550123 and the typed +1
        // (415) 555-0123 each become 4155550123.
        QTest::newRow("plus and country code") << "14155550123" << "+1 (415) 555-0123";
        QTest::newRow("leading 1") << "4155550123" << "14155550123";
        QTest::newRow("groups") << "+1 415 555 0123" << "415 555 0123";
        QTest::newRow("same bare digits") << "4155550123" << "4155550123";
    }
    void reopenByNumber()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        // The 250 ms are there on purpose: the service must receive 12:00:00Z, which shows that
        // the fraction is dropped.
        const QDateTime now = QDateTime::fromString("2026-03-01T12:00:00.250Z", Qt::ISODateWithMs);
        ChatViewController::setClockForTesting([now] { return now; });
        seedNumber(stored);
        f.screen->startConversationWithPhoneNumber(typed);
        f.connectAndLoad();
        QCOMPARE(f.openUuid(), QString("A-2"));
        QCOMPARE(f.screen->conversations.constFirst()->uuid, QString("A-2"));
        QCOMPARE(f.screen->touchedConversationUuid, QString("A-2"));
        QTRY_COMPARE(f.sent("touch_conversation"),
                     (QVariantList{QVariantMap{{"uuid", "A-2"}, {"timestamp", "2026-03-01T12:00:00Z"}}}));
        // The success line shows that the service's acknowledgement was handled, not just that the
        // event was sent.
        QTRY_COMPARE(f.logs.count("[ChatViewController] touch_conversation: SUCCESS"), 1);
        QCOMPARE(f.count("createConversationForPhonenumber"), 0);
        QCOMPARE(f.logs.count("[ChatViewController] Looking for existing conversation with phone: " + typed), 1);
    }

    void elevenDigitsKeptWhole()
    {
        // The stored number keeps its eleven digits because it starts with 2. The typed ten digits
        // are merely its tail, so a comparison by suffix would wrongly reopen A-2; the right
        // result is a create request.
        seedNumber("25551234567");
        f.screen->startConversationWithPhoneNumber("5551234567");
        f.connectAndLoad();
        QTRY_COMPARE(f.sent("createConversationForPhonenumber"),
                     (QVariantList{QVariantMap{{"to", "5551234567"}, {"from_user", 101}}}));
        QCOMPARE(f.count("touch_conversation"), 0);
    }

    // No loaded conversation has the number: the service is asked with the normalised digits,
    // creates it, and the screen opens it.
    void noMatchCreates()
    {
        f.screen->startConversationWithPhoneNumber("+1 (415) 555-0199");
        f.connectAndLoad();
        QTRY_COMPARE(f.sent("createConversationForPhonenumber"),
                     (QVariantList{QVariantMap{{"to", "4155550199"}, {"from_user", 101}}}));
        QTRY_VERIFY(!f.openUuid().isEmpty());
        // The service picks the new uuid, so the test can only rule out the two conversations that
        // were already loaded.
        QVERIFY(f.openUuid() != "A-1" && f.openUuid() != "A-2");
        QCOMPARE(f.screen->selectedConversation->participants.at(1)->outsideNumber, QString("4155550199"));
        QVERIFY(f.screen->rowForConversation(f.openUuid()) >= 0);
    }

    // A number without digits names nobody: it never opens a thread of withheld numbers and sends
    // nothing.
    void digitlessNumberOpensNothing()
    {
        // "Restricted" and "Anonymous" both normalise to an empty string, so a bare equality check
        // would match them. An empty number must therefore be excluded from the search.
        seedNumber("Restricted");
        f.screen->startConversationWithPhoneNumber("Anonymous");
        f.connectAndLoad();
        // A missing event cannot be polled for, so the test gives a wrong one time to arrive
        // before counting.
        QTest::qWait(200);
        QCOMPARE(f.openUuid(), QString());
        QCOMPARE(f.count("touch_conversation"), 0);
        QCOMPARE(f.count("createConversationForPhonenumber"), 0);
        // The line is still written: the search ends without a match, and the start stops before
        // anything is sent.
        QCOMPARE(f.logs.count("[ChatViewController] No existing conversation found, creating new one"), 1);
    }

    void twoRequestsOnlyTheSecond()
    {
        f.screen->startConversationWithPhoneNumber("4155550111");
        // The second start replaces the first while both wait for the list, so just 4155550222 is
        // asked for.
        f.screen->startConversationWithPhoneNumber("4155550222");
        f.connectAndLoad();
        QTRY_COMPARE(f.count("createConversationForPhonenumber"), 1);
        // A stray second request gets time to show up before the whole list of sent events is
        // compared.
        QTest::qWait(100);
        QCOMPARE(f.sent("createConversationForPhonenumber"),
                 (QVariantList{QVariantMap{{"to", "4155550222"}, {"from_user", 101}}}));
    }

    // Every shape the service may answer "createConversationForPhonenumber" with.
    void phoneAcks_data()
    {
        QTest::addColumn<QVariantList>("answer");
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("text -1") << QVariantList{"-1"} << "" << "" << "ack: SERVER ERROR -1";
        // Only the text "-1" is read as the service's error; the number -1 is neither text nor an
        // object and falls into the unknown type branch.
        QTest::newRow("number -1") << QVariantList{-1} << "" << "" << "ack: UNKNOWN TYPE";
        QTest::newRow("loaded uuid") << QVariantList{"A-1"} << "" << "A-1" << "ack: GOT UUID STRING (success): A-1";
        // The bare uuid of a conversation not yet loaded cannot be opened at once. It waits in
        // pendingSelectUuid until a list or a pushed conversation brings X-9.
        QTest::newRow("unloaded uuid, then the list") << QVariantList{"X-9"} << "list" << "X-9" << "ack: GOT UUID STRING";
        QTest::newRow("unloaded uuid, then new_conversation")
            << QVariantList{"X-9"} << "push" << "X-9" << "ack: GOT UUID STRING";
        QTest::newRow("object") << QVariantList{conversation("O-1", 101, "Olga Oak")} << "" << "O-1" << "ack: GOT DICTIONARY";
        QTest::newRow("no answer") << QVariantList{} << "" << "" << "ack: EMPTY RESPONSE";
    }
    void phoneAcks()
    {
        QFETCH(QVariantList, answer);
        QFETCH(QString, then);
        QFETCH(QString, opened);
        QFETCH(QString, logLine);
        f.connectAndLoad();
        // An empty `answer` switches the scripted reply to "none"; the other rows send their
        // values as the acknowledgement's arguments.
        f.reply("createConversationForPhonenumber", answer, 0, answer.isEmpty() ? "none" : "args");
        f.screen->startConversationWithPhoneNumber("4155550199");
        f.connectAndLoad();
        // The wait may last up to 20 seconds instead of the macro's default five, but ends as soon
        // as the line appears.
        QTRY_COMPARE_WITH_TIMEOUT(f.logs.count("[ChatViewController] createConversationForPhonenumber " + logLine), 1, 20000);
        const QVariantMap x9 = conversation("X-9", 101, "Xena Xu");
        if (then == "list") {
            QCOMPARE(f.openUuid(), QString());
            QCOMPARE(f.screen->pendingSelectUuid, QString("X-9"));
            // X-9 is added to the service's present list, so the conversations already loaded stay
            // in the pushed one.
            QVariantList list = f.serviceConversations();
            list << x9;
            f.pushList(list);
        } else if (then == "push") {
            f.control("POST", "/chat/new_conversation", QVariantMap{{"account", "alpha"}, {"conversation", x9}});
        }
        if (opened.isEmpty()) {
            QTest::qWait(100);
            QCOMPARE(f.openUuid(), QString());
        } else {
            QTRY_COMPARE(f.openUuid(), opened);
            QVERIFY(f.screen->rowForConversation(opened) >= 0);
        }
        // An object answer carries the whole conversation, so it is inserted at the top and opened
        // without a list or push.
        if (opened == "O-1")
            QCOMPARE(f.screen->conversations.constFirst()->uuid, QString("O-1"));
    }

    // The 1:1 with the handle is reopened when shown; hidden by the search text, the handle is
    // resolved through the service and a conversation with the user is asked for.
    void handleShownOrHidden()
    {
        f.connectAndLoad();
        f.screen->startConversationWithHandle("@ANN");
        // Only the at sign is removed and the case is kept; "ANN" still finds ann below because
        // handles are compared without regard to case.
        QCOMPARE(f.screen->pendingStartHandle, QString("ANN"));
        f.connectAndLoad();
        QCOMPARE(f.openUuid(), QString("A-1"));
        QCOMPARE(f.count("auto_complete"), 0);

        f.screen->clearSelectedConversation();
        // The search text filters out every conversation, A-1 included. The handle search looks at
        // the shown ones only, so the same handle now goes to the service.
        f.screen->searchField->setText("Zz");
        QVERIFY(f.screen->visibleConversations.isEmpty());
        f.screen->startConversationWithHandle("ann");
        f.connectAndLoad();
        QTRY_COMPARE(f.sent("auto_complete"), (QVariantList{QVariantMap{{"number", "ann"}, {"new", true}, {"fk_user", 101}}}));
        // The two empty fields must arrive as explicit JSON nulls; an invalid QVariant would not
        // compare equal to them.
        const QVariant null = QVariant::fromValue(nullptr);
        QTRY_COMPARE(f.sent("new_conversation"),
                     (QVariantList{QVariantMap{{"from_user", 101},
                                               {"handle", ""},
                                               {"phone", ""},
                                               {"to", QVariantList{QVariantMap{{"user_id", 102},
                                                                               {"id", 102},
                                                                               {"system_name", "ann"},
                                                                               {"type", "keltrano_user"},
                                                                               {"outside_phone", null},
                                                                               {"parent_id", null}}}}}}));
        QTRY_COMPARE(f.logs.count("[ChatViewController] Handle resolved to user: Ann Lee"), 1);
        // The answer's uuid waits for the list it asked for.
        QTRY_VERIFY(f.logs.count("[ChatViewController] new_conversation ack: [\"N-"));
        // Three connectAndLoad() calls account for three list requests, and the new_conversation
        // answer triggers the fourth.
        QTRY_COMPARE(f.count("get_allconversations"), 4);
    }

    // An answer of the first account that arrives after the switch to another starts nothing there.
    void lateAnswerAfterAccountSwitch()
    {
        f.connectAndLoad();
        // Both answers are held until the other account is signed in.
        f.reply("auto_complete", {QVariantList{QVariantMap{{"type", "keltrano_user"}, {"user_id", 102}, {"handle", "zed"}}}}, 0,
                "hold");
        f.reply("createConversationForPhonenumber", {"A-1"}, 0, "hold");
        f.screen->findOrCreateConversationForHandle("zed");
        f.screen->createConversationForPhoneNumber("4155550199");
        // Both requests must have reached the service before the switch, otherwise there would be
        // no held answers to release later.
        QTRY_COMPARE(f.count("auto_complete"), 1);
        QTRY_COMPARE(f.count("createConversationForPhonenumber"), 1);
        f.signIn("chat-key-beta", 201);
        f.connectAndLoad();
        f.release("auto_complete");
        f.release("createConversationForPhonenumber");
        f.sync();
        // The zero checks mean something only after both releases and sync(); made earlier, they
        // would pass with the answers still held. The resolved user would otherwise lead to a
        // new_conversation request, and "A-1" to an open or pending conversation.
        QCOMPARE(f.count("new_conversation"), 0);
        QCOMPARE(f.openUuid(), QString());
        QVERIFY(f.screen->pendingSelectUuid.isEmpty());
        QCOMPARE(f.logs.count("createConversationForPhonenumber ack:"), 0);
    }

    void handleStartEdges_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("one at sign") << "@ann" << "ann";
        QTest::newRow("two at signs keep the second") << "@@ann" << "@ann";
        QTest::newRow("at sign alone") << "@" << "";
        QTest::newRow("no at sign") << "Ann" << "Ann";
    }
    void handleStartEdges()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        // Without a connection the handle is not used up, so the stored form can be read directly.
        f.screen->startConversationWithHandle(given);
        QCOMPARE(f.screen->pendingStartHandle, stored);
    }

    // Which row of an "auto_complete" answer a handle resolves to.
    void rowChoice_data()
    {
        QTest::addColumn<QVariantList>("answer");
        QTest::addColumn<QVariant>("chosen");
        // The group's handle equals the searched "zed", so its rows show that the type is checked
        // before the handle.
        const QVariantMap group{{"type", "keltrano_group"}, {"id", 900}, {"handle", "zed"}};
        const QVariantMap other1{{"type", "keltrano_user"}, {"user_id", 301}, {"handle", "zedd"}};
        const QVariantMap other2{{"type", "keltrano_user"}, {"user_id", 302}, {"handle", "zeddy"}};
        const QVariantMap bySystem{{"type", "keltrano_user"}, {"user_id", 303}, {"handle", ""}, {"system_name", "ZED"}};
        const QVariantMap sms{{"type", "sms"}, {"outside_phone", "14155550123"}, {"filtername", "zed"}};
        QTest::newRow("groups only resolve nothing") << QVariantList{QVariantList{group}} << QVariant();
        // "zedd" and "zeddy" merely begin with "zed", so neither matches exactly and the first
        // user row, 301, is taken; the sms row ahead of it is skipped despite its name.
        QTest::newRow("no match takes the first user") << QVariantList{QVariantList{sms, other1, other2}} << QVariant(301);
        // With an empty handle the system name is compared instead, ignoring case: "ZED" matches
        // "zed", so 303 wins over the earlier 301.
        QTest::newRow("system name stands in for the handle")
            << QVariantList{QVariantList{other1, bySystem}} << QVariant(303);
        // The rows may come as one array or, as here, as separate acknowledgement arguments; both
        // forms are read.
        QTest::newRow("objects as separate values") << QVariantList{group, other2} << QVariant(302);
        QTest::newRow("a text answer") << QVariantList{"zed"} << QVariant();
    }
    void rowChoice()
    {
        QFETCH(QVariantList, answer);
        QFETCH(QVariant, chosen);
        f.connectAndLoad();
        f.reply("auto_complete", answer);
        f.screen->findOrCreateConversationForHandle("zed");
        // Either outcome writes one line, so waiting for the sum to reach 1 covers resolved and
        // unresolved rows alike.
        QTRY_COMPARE(f.logs.count("[ChatViewController] Could not resolve handle: ")
                         + f.logs.count("[ChatViewController] Handle resolved to user: "),
                     1);
        QTest::qWait(100);
        QVariantList created = f.sent("new_conversation");
        if (!chosen.isValid()) {
            QCOMPARE(created.size(), 0);
            return;
        }
        QCOMPARE(created.size(), 1);
        const QVariantMap to = created.at(0).toMap().value("to").toList().constFirst().toMap();
        // The chosen user's number has to be sent under both "user_id" and "id".
        QCOMPARE(to.value("user_id").toLongLong(), chosen.toLongLong());
        QCOMPARE(to.value("id").toLongLong(), chosen.toLongLong());
    }

    // A group or notification list whose only other member has the handle counts as the 1:1;
    // one with an outside number beside the user, or a channel, does not.
    void directConversationRule_data()
    {
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<bool>("outsider");
        QTest::addColumn<bool>("direct");
        QTest::newRow("group kind") << QVariantMap{{"kind", "group"}} << false << true;
        QTest::newRow("notification list") << QVariantMap{{"kind", "notification"}} << false << true;
        QTest::newRow("channel") << QVariantMap{{"kind", "channel"}} << false << false;
        QTest::newRow("video room") << QVariantMap{{"kind", "video"}} << false << false;
        // No kind is overridden here; the third participant alone stops the conversation from
        // counting as direct.
        QTest::newRow("user and an outside number") << QVariantMap{} << true << false;
    }
    void directConversationRule()
    {
        QFETCH(QVariantMap, extra);
        QFETCH(bool, outsider);
        QFETCH(bool, direct);
        QVariantMap c = conversation("D-1", 101, "Pat Post", true, {}, extra);
        QVariantList parts{participant(101, "Me"), participant(555, "Pat Post", "pat")};
        if (outsider)
            parts << participant(0, "", "", "14155550177");
        // Replaces the participants that conversation() filled in, so the handle "pat" and the
        // optional outsider are exactly known.
        c.insert("participants", parts);
        const ChatConversationPtr parsed = ChatConversation::fromMap(c);
        // 101 is the user's own id and is left out when looking for the other member; "PAT"
        // against "pat" also checks that case is ignored.
        QCOMPARE(chatIsDirectConversationWith(parsed, "PAT", 101), direct);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included below,
// after the full definition.
QTEST_MAIN(tst_ChatStart)
#include "tst_chatstart.moc"
