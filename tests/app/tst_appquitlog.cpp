// The program's quit as main runs it, signed in with the chat's real-time connection open over
// TLS: the event loop ends at the user's Quit, the controller goes, then what must end before the
// application object, then the application object itself. Nothing of it may log a fault of Qt's
// object system (a connection made to an object that is gone), up to the last line the
// application object's end writes; so the messages are collected by a handler of the test's own
// and looked at once the application object is gone. The service stays up meanwhile, as the
// hosted one does when the program quits; main ends it last.
#include "AppDelegate.h"
#include "KTAppScriptedPhone.h"
#include "KTSettings.h"
#include "KTShellWindowController.h"
#include "KTSocketIOClient.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <csignal>

namespace {
QStringList s_warnings;
QtMessageHandler s_previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        s_warnings << message;
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}
} // namespace

class tst_AppQuitLog : public QObject
{
    Q_OBJECT
    // Left running when the test object goes: main stops it after the application object.
    KTTestStandIn *standIn = new KTTestStandIn;
    KTAppScriptedPhone phone;

public:
    qint64 standInPid() const { return standIn->processId(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(KTAppTest::startStandIn(*standIn, {"account", "realtime", "chat", "contacts", "voicemail"}),
                 qPrintable(standIn->lastError()));
        QVERIFY(standIn->setState(QJsonObject{
            {"chat", QJsonObject{{"keys", QJsonObject{{KTAppTest::kToken, QJsonObject{{"account", "acme"}, {"userId", 55}}}}},
                                 {"accounts", QJsonObject{{"acme", QJsonObject{{"conversations", QJsonArray{}}}}}}}}}));
    }

    void quitWithTheRealTimeConnectionOpen()
    {
        KTSettings::store()->clear();
        auto *delegate = new AppDelegate;
        bool launched = false;
        QVERIFY(KTAppScriptedPhone::launchSignedIn(
            *standIn, delegate, KTAppTest::sipProfile(5060, 1, QStringLiteral("uuid-7"), true), launched));
        QVERIFY(phone.registerPhone());
        QTRY_VERIFY_WITH_TIMEOUT(delegate->shellWindow() && delegate->shellWindow()->isVisible(), 20000);
        KTSocketIOClient *chat = KTSocketIOClient::clientForService(QStringLiteral("chat"));
        QTRY_VERIFY_WITH_TIMEOUT(chat->isConnected(), 20000);
        QVERIFY(chat->isEncrypted());

        // The tray's or the window's Quit, then main's end of the program.
        const qsizetype before = s_warnings.size();
        QTimer::singleShot(0, delegate, &AppDelegate::quitApplication);
        QCOMPARE(QApplication::exec(), 0);
        delete delegate;
        QVERIFY(AppDelegate::tearDownBeforeApplication());
        const QStringList quitLines = s_warnings.mid(before);
        for (const QString &line : quitLines)
            QVERIFY2(!line.contains(QLatin1String("QObject::")), qPrintable(line));
    }
};

int main(int argc, char **argv)
{
    s_previousHandler = qInstallMessageHandler(collect);
    int status = 0;
    qint64 standIn = 0;
    qsizetype fromTheEnd = 0;
    {
        QApplication app(argc, argv);
        tst_AppQuitLog test;
        status = QTest::qExec(&test, argc, argv);
        standIn = test.standInPid();
        fromTheEnd = s_warnings.size();
    }
    // What the application object's end logged.
    for (const QString &line : s_warnings.mid(fromTheEnd)) {
        if (line.contains(QLatin1String("QObject::"))) {
            fprintf(stderr, "FAIL!  : the application object's end logged: %s\n", qPrintable(line));
            status = 1;
        }
    }
    if (standIn > 0)
        ::kill(pid_t(standIn), SIGTERM);
    return status;
}

#include "tst_appquitlog.moc"
