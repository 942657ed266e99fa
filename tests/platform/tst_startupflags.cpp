#include "KTStartupEnvironment.h"
#include "KTVideoCallManager.h"

#include <QTest>

// The web-engine switches that start-up merges into QTWEBENGINE_CHROMIUM_FLAGS.
class tst_StartupFlags : public QObject
{
    Q_OBJECT
    static QByteArray switches() { return KTVideoCallManager::chromiumFlags().toUtf8(); }

private Q_SLOTS:
    void switchText()
    {
        QCOMPARE(KTVideoCallManager::chromiumFlags(),
                 QStringLiteral("--disable-background-timer-throttling --disable-renderer-backgrounding "
                                "--disable-backgrounding-occluded-windows --enable-features=WebRTCPipeWireCapturer"));
    }

    void merge_data()
    {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray s = switches();
        QTest::newRow("unset or empty") << QByteArray() << s;
        QTest::newRow("user switch kept first") << QByteArray("--enable-logging") << "--enable-logging " + s;
        QTest::newRow("already inside a longer value") << "--a " + s + " --b" << "--a " + s + " --b";
        QTest::newRow("exactly the switches") << s << s;
        QTest::newRow("one of them only") << QByteArray("--disable-renderer-backgrounding")
                                          << "--disable-renderer-backgrounding " + s;
        QTest::newRow("all, other order")
            << QByteArray("--enable-features=WebRTCPipeWireCapturer --disable-background-timer-throttling "
                          "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows")
            << QByteArray("--enable-features=WebRTCPipeWireCapturer --disable-background-timer-throttling "
                          "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows ")
                   + s;
    }

    void merge()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, expected);
        QCOMPARE(KTStartupEnvironment::mergedSwitches(current, switches()), expected);
    }

    void emptySwitchTextChangesNothing()
    {
        QCOMPARE(KTStartupEnvironment::mergedSwitches("--x", {}), QByteArray("--x"));
        QCOMPARE(KTStartupEnvironment::mergedSwitches({}, {}), QByteArray());
    }
};

QTEST_GUILESS_MAIN(tst_StartupFlags)
#include "tst_startupflags.moc"
