/*
 * Runs KTDesktop against a local notification server and file manager and reads back what they
 * received. Callers name a notification by a key and the server names it by an id, so many tests
 * check that the two stay matched through replacing, clicking and closing. The slots run in
 * declared order and share the KTDesktop singleton, which remembers what the server said it can
 * read. The refusal test has to come right before the plain-body test, because the refusal makes
 * KTDesktop ask again.
 */
#include "KTDesktop.h"
#include "KTTestDesktopServices.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Notifications as the notification server sees them, and the desktop helpers.
class tst_Desktop : public QObject
{
    Q_OBJECT
    KTTestNotificationServer m_server;
    KTTestFileManager m_fileManager;
    // File URLs that would otherwise have been opened by a program of the desktop.
    QList<QUrl> m_opened;

    static QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
    {
        // The file is closed, and so written out, when the function returns. The name comes back
        // even if the file could not be opened.
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return file.fileName();
    }

public Q_SLOTS:
    // QDesktopServices calls this by name, so it must be a slot. It is a public one because QTest
    // runs private slots as tests.
    void recordOpenedUrl(const QUrl &url) { m_opened << url; }

private Q_SLOTS:
    void initTestCase()
    {
        m_server.setCapabilities({"actions", "body", "body-markup"});
        QVERIFY(m_server.start());
        QVERIFY(m_fileManager.start());
        // A short limit keeps the test with the hanging server quick.
        KTDesktop::setReplyTimeout(300);
        QDesktopServices::setUrlHandler("file", this, "recordOpenedUrl");
    }

    void init()
    {
        // Runs before each test. The capabilities are not reset here, so they last until a test
        // changes them.
        m_server.clear();
        m_server.setMode(KTTestNotificationServer::Answer);
        m_server.setReplaceKeepsId(true);
    }

    void notifyCarriesTheCallersNotification()
    {
        const uint id = KTDesktop::instance()->showNotification(
            "call-1", "Incoming call", "Ann <ann@example.com> & Bob", {{"answer", "Answer"}, {"decline", "Decline"}},
            true, 0);
        QVERIFY(id != 0);
        const QList<KTTestNotificationServer::Call> calls = m_server.calls();
        QCOMPARE(calls.size(), 1);
        const KTTestNotificationServer::Call &call = calls.first();
        QCOMPARE(call.appName, "Keltrano Voice");
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.icon, "keltrano-voice");
        QCOMPARE(call.summary, "Incoming call");
        // This server reads markup, so the plain text is escaped.
        QCOMPARE(call.body, "Ann &lt;ann@example.com&gt; &amp; Bob");
        // A flat list of id and label pairs. The "default" action, a click on the notification
        // itself, is put before the caller's own.
        QCOMPARE(call.actions, QStringList({"default", "Open", "answer", "Answer", "decline", "Decline"}));
        QCOMPARE(call.hints.value("desktop-entry").toString(), KTDesktopEntryIdentifier);
        // Servers expect the urgency as a byte. The value check alone would also pass for an int.
        QCOMPARE(call.hints.value("urgency").metaType(), QMetaType::fromType<uchar>());
        // The caller's true becomes 2, critical; false becomes 1, normal, as the next test shows.
        QCOMPARE(call.hints.value("urgency").toInt(), 2);
        QCOMPARE(call.timeout, 0);
        KTDesktop::instance()->closeNotification("call-1");
        // The caller closes by key and the server gets the id. The request arrives later, so it is
        // waited for.
        QTRY_COMPARE(m_server.closeRequests(), QList<uint>{id});
    }

    void repostReplacesAndActionsReachTheKey()
    {
        KTDesktop *desktop = KTDesktop::instance();
        QSignalSpy activated(desktop, &KTDesktop::notificationActivated);
        const uint first = desktop->showNotification("room-7", "Video call", "Joining", {}, false, -1);
        const uint second = desktop->showNotification("room-7", "Video call", "Ringing", {}, false, 8000);
        // The second post under the same key names the first id, so the server replaces the
        // notification instead of showing two.
        QCOMPARE(m_server.calls().at(1).replacesId, first);
        QCOMPARE(m_server.calls().at(0).hints.value("urgency").toInt(), 1);
        QCOMPARE(m_server.calls().at(1).timeout, 8000);
        QCOMPARE(second, first);

        m_server.emitActionInvoked(second, "default");
        QTRY_COMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0), QVariantList({"room-7", "default"}));

        // Closed by the server: a late click on it reports nothing.
        m_server.emitNotificationClosed(second, 2);
        m_server.emitActionInvoked(second, "default");
        const uint other = desktop->showNotification("room-8", "Video call", "", {{"join", "Join"}}, false, -1);
        m_server.emitActionInvoked(other, "join");
        // Signals arrive in the order sent, so once the click on room-8 is in, the late one on
        // room-7 has been handled. A count of 2 shows it was dropped.
        QTRY_COMPARE(activated.count(), 2);
        QCOMPARE(activated.at(1), QVariantList({"room-8", "join"}));
        desktop->closeNotification("room-8");
        // Only room-8 is closed by request, since the server had already closed room-7.
        QTRY_COMPARE(m_server.closeRequests(), QList<uint>{other});
    }

    void closeBookkeeping()
    {
        KTDesktop *desktop = KTDesktop::instance();
        // Some servers give a replacement a new id, so for a while two ids belong to one key.
        m_server.setReplaceKeepsId(false);
        const uint oldId = desktop->showNotification("call-2", "Call", "", {}, false, -1);
        const uint newId = desktop->showNotification("call-2", "Call", "", {}, false, -1);
        QVERIFY(newId != oldId);
        QCOMPARE(m_server.calls().at(1).replacesId, oldId);

        // The old id's close must not cost the key its newer notification.
        QSignalSpy activated(desktop, &KTDesktop::notificationActivated);
        m_server.emitNotificationClosed(oldId, 1);
        m_server.emitActionInvoked(newId, "answer");
        // If the close of the old id had removed the key, this click on the new id would go
        // unreported.
        QTRY_COMPARE(activated.count(), 1);

        desktop->closeNotification("unknown-key");
        desktop->closeNotification("call-2");
        // The unknown key sent nothing, or its request would stand in the list as well.
        QTRY_COMPARE(m_server.closeRequests(), QList<uint>{newId});
        desktop->closeNotification("call-2"); // already gone: nothing more is sent
        // The probe marks the end of the queue: when its close has arrived, a second close for
        // call-2 would have arrived before it.
        const uint probe = desktop->showNotification("probe", "", "", {}, false, -1);
        desktop->closeNotification("probe");
        QTRY_COMPARE(m_server.closeRequests(), QList<uint>({newId, probe}));

        m_server.emitActionInvoked(newId, "answer");
        m_server.emitActionInvoked(probe, "default");
        // Nothing is expected to come, so there is no event to wait for, only a short time to let
        // pass.
        QTest::qWait(100);
        QCOMPARE(activated.count(), 1);
    }

    void emptyKeyIsShownButNotReported()
    {
        QSignalSpy activated(KTDesktop::instance(), &KTDesktop::notificationActivated);
        // Without a key there is nothing to report a click under, but the user still sees the
        // notification.
        const uint id = KTDesktop::instance()->showNotification("", "Note", "text", {}, false, -1);
        QVERIFY(id != 0);
        QCOMPARE(m_server.calls().size(), 1);
        m_server.emitActionInvoked(id, "default");
        QTest::qWait(100);
        QCOMPARE(activated.count(), 0);
    }

    void refusalFallsBack()
    {
        m_server.setMode(KTTestNotificationServer::Refuse);
        QTest::ignoreMessage(QtWarningMsg, "[KTDesktop] Notify failed: Too many notifications");
        // 0 tells the caller that nothing was shown; the server's own error text goes to the log.
        QCOMPARE(KTDesktop::instance()->showNotification("k", "Title", "Body", {}, false, -1), 0u);
    }

    void plainServerGetsThePlainBody()
    {
        // After the refusal the server is asked again what it reads.
        m_server.setCapabilities({"actions", "body"});
        KTDesktop::instance()->showNotification("plain", "Title", "a < b & c", {}, false, -1);
        // Without body-markup the text must go out unescaped, or the user would read "a &lt; b
        // &amp; c".
        QCOMPARE(m_server.calls().last().body, "a < b & c");
        KTDesktop::instance()->closeNotification("plain");
        QTRY_COMPARE(m_server.closeRequests().size(), 1);
    }

    void hungServerDoesNotFreezeTheProgram()
    {
        m_server.setMode(KTTestNotificationServer::Hang);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[KTDesktop\\] Notify failed: "));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(KTDesktop::instance()->showNotification("k", "Title", "Body", {}, false, -1), 0u);
        // The next one gives up at the first unanswered question instead of asking twice.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[KTDesktop\\] Notify failed: "));
        QCOMPARE(KTDesktop::instance()->showNotification("k", "Title", "Body", {}, false, -1), 0u);
        // Two unanswered questions at 300 ms each take about 600 ms; two more would pass the
        // limit.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        // Only the first attempt got as far as Notify. The second stopped at the question about
        // capabilities, which the failure had made necessary again.
        QCOMPARE(m_server.calls().size(), 1);
    }

    void fileManagerGetsAnEncodedFileUrl()
    {
        KTDesktop::revealInFileManager("/tmp/Shared files/Résumé #2.pdf");
        QTRY_COMPARE(m_fileManager.shownItems().size(), 1);
        // The # must become %23, or the rest of the name would be read as a fragment of the URL.
        // Letters such as é are encoded as their UTF-8 bytes.
        QCOMPARE(m_fileManager.shownItems().first(),
                 QStringList{"file:///tmp/Shared%20files/R%C3%A9sum%C3%A9%20%232.pdf"});
        QVERIFY(m_opened.isEmpty());

        m_fileManager.setRefuse(true);
        KTDesktop::revealInFileManager("/tmp/Shared files/Résumé #2.pdf");
        // When the file manager refuses, the folder that holds the file is opened instead. This
        // happens before the call returns, so nothing is waited for.
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile("/tmp/Shared files")});
    }

    void openFileUsesTheFileUrl()
    {
        m_opened.clear();
        QVERIFY(KTDesktop::openFile("/tmp/a b.txt"));
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile("/tmp/a b.txt")});
    }

    void deviceModel_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("firmware placeholder") << QByteArray("System Product Name\n") << "Unknown Model";
        // Every comma is replaced, the one at the end too, and the line break is cut off.
        QTest::newRow("commas become points") << QByteArray("ThinkPad X1 Carbon, Gen 9,\n") << "ThinkPad X1 Carbon. Gen 9.";
        QTest::newRow("blank") << QByteArray(" \n") << "Unknown Model";
    }

    void deviceModel()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // The path is passed in, so the result does not depend on the machine that runs the test.
        QCOMPARE(KTDesktop::deviceModel(writeFile(dir, "product_name", content)), expected);
        QCOMPARE(KTDesktop::deviceModel(dir.filePath("missing")), "Unknown Model");
    }

    void machineIdTakesTheFirstFileWithAnId()
    {
        QTemporaryDir dir;
        const QString blank = writeFile(dir, "blank", "\n");
        const QString id = writeFile(dir, "id", " 0123456789abcdef0123456789abcdef\n");
        // A missing file and a blank one are passed over. The id found is trimmed and put in upper
        // case.
        QCOMPARE(KTDesktop::machineId({dir.filePath("missing"), blank, id}), "0123456789ABCDEF0123456789ABCDEF");
        // With no usable file, Qt's own machine id is taken, in upper case as well.
        QCOMPARE(KTDesktop::machineId({dir.filePath("missing")}),
                 QString::fromLatin1(QSysInfo::machineUniqueId()).toUpper());
    }

    void waylandSessionIsSeenFromX11Too()
    {
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        QVERIFY(KTDesktop::isWayland()); // the platform here is not wayland
        // A variable that is set but empty counts as no Wayland session.
        qputenv("WAYLAND_DISPLAY", "");
        QVERIFY(!KTDesktop::isWayland());
        qunsetenv("WAYLAND_DISPLAY");
    }

    void identity()
    {
        QVERIFY(!KTDesktop::hostName().isEmpty());
        QCOMPARE(KTDesktop::osName(), QSysInfo::prettyProductName());
    }

    void clipboard()
    {
        KTDesktop::copyToClipboard("+1 555 0100");
        // Names the clipboard mode explicitly, since X11 also has a separate selection that is
        // pasted with the middle button.
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), "+1 555 0100");
    }
};

QTEST_MAIN(tst_Desktop)
#include "tst_desktop.moc"
