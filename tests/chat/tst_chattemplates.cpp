// Message templates in a text-message conversation, merged with the address book of the contacts
// service: the stand-in's chat and contacts areas together.

#include "ChatTestSupport.h"
#include "ChatViewController.h"
#include "KTSocketIOClient.h"
#include "RealtimeTestSupport.h"
#include "../contacts/KTContactsStandIn.h"

#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QPlainTextEdit>

using namespace ChatTest;

// Drives a real ChatViewController from socket connection to template preview. The two rows differ
// only in whether the other participant's number is in the address book.
class tst_ChatTemplates : public QObject
{
    Q_OBJECT
    KTTestStandIn standIn;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(standIn.start({"account", "contacts", "chat", "realtime"}), qPrintable(standIn.lastError()));
        qputenv("KT_API_HOST1", standIn.primaryHost().toUtf8());
        qputenv("KT_API_HOST2", standIn.secondaryHost().toUtf8());
        const QString p = standIn.primaryHost(), s = standIn.secondaryHost();
        KTSocketIOClient::setAPIHostProviders([p] { return p; }, [s] { return s; });
        KTSocketIOClient::setTimeScaleForTesting(0.05);
    }

    void mergedWithTheAddressBook_data()
    {
        QTest::addColumn<QString>("contactName"); // the participant's own name
        QTest::addColumn<QString>("preview");
        QTest::newRow("contact found by the number") << ""
                                                     << "Dana Reyes of Reyes Tiles at 14155550123, not Reyes Tiles";
        // The doubled blank in the participant's name must not reach the text: it splits into "Cy"
        // and "Vance". With no contact there is no company, so both {{company}} marks stay as
        // typed.
        QTest::newRow("no contact: the participant's name") << "Cy  Vance"
                                                            << "Cy Vance of {{company}} at 14155550777, not {{company}}";
    }
    void mergedWithTheAddressBook()
    {
        QFETCH(QString, contactName);
        QFETCH(QString, preview);
        // An empty name takes 14155550123, the digits of the seeded "+1 (415) 555-0123"; otherwise
        // the number is one that no seeded contact has, so the lookup has to miss.
        const QString number = contactName.isEmpty() ? "14155550123" : "14155550777";
        QVariantMap other = participant(0, contactName, "", number);
        other.insert("pid", 2);
        QVariantMap conv{{"uuid", "S-1"}, {"rid", 41}, {"open", true},
                         {"participants", QVariantList{participant(101, "Me Myself", "me"), other}}};
        QVariantMap chat{{"keys", QVariantMap{{KTContactsStandIn::kToken, QVariantMap{{"account", "alpha"}, {"userId", 101}}}}},
                         {"accounts", QVariantMap{{"alpha", QVariantMap{{"conversations", QVariantList{conv}},
                                                                       {"smsNumbers", QVariantList{"1"}},
                                                                       {"templates", QVariantList{QVariantMap{
                                                                           {"label", "Intro"},
                                                                           {"message_template",
                                                                            "{{first_name}} {{last_name}} of {{company}} at {{phone}}, not {{company}}"}}}}}}}}};
        QVERIFY(KTContactsStandIn::seed(standIn, QJsonArray{QJsonObject{{"uuid", "c-dana"}, {"firstname", "Dana"}, {"lastname", "Reyes"},
                                                                         {"organization", "Reyes Tiles"},
                                                                         {"mobile_phone", "+1 (415) 555-0123"}}}));
        // This state names the chat area alone and relies on the profile and contacts seeded just
        // before staying in place.
        QVERIFY(standIn.setState(QJsonObject{{"chat", QJsonObject::fromVariantMap(chat)}}));
        KTContactsStandIn::signIn();
        // signIn() writes credentials without a userid, so this write has to follow it. The id 101
        // matches the chat key's userId and the participant "me".
        KTLoginManager::instance()->writeCredentialsFile(
            {{"userid", 101}, {"sip", QVariantMap{{"account_uuid", KTContactsStandIn::kAccount}, {"username", "u204"}}}});

        ChatViewController screen;
        screen.resize(900, 600);
        screen.show();
        screen.connectSocketIO();
        // Conversations arrive through the event loop. constFirst() needs a non-empty list, and a
        // failed wait leaves the test before reaching it.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.conversations.isEmpty(), 10000);
        screen.selectConversation(screen.conversations.constFirst());
        screen.showTemplatePanel();
        QTRY_VERIFY_WITH_TIMEOUT(screen.templateDialog, 10000);
        // The conversation's number, not the contact's own way of writing it.
        QCOMPARE(screen.templatePreview->toPlainText(), preview);
        // The dialog and sockets are closed while the screen still exists, and the short wait lets
        // pending events run before it is destroyed at the end of the row.
        screen.templateDialog->close();
        KTSocketIOClient::disconnectAll();
        QTest::qWait(50);
    }
};

// The screen is a widget, so the test needs the full QApplication this macro creates.
QTEST_MAIN(tst_ChatTemplates)
#include "tst_chattemplates.moc"
