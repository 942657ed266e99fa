#pragma once

#include <QDBusConnection>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QSize>
#include <QStringList>

class QThread;

// A private X server for tests that need a real window system (tray, real key events), on a
// display number of its own on this machine (tests/support/x-server). When it does not come up,
// Xvfb's own words are in the test's output.
class KTTestXvfb
{
public:
    ~KTTestXvfb();
    // The test's display: start it before the application object exists; it points DISPLAY at
    // itself and selects the xcb platform.
    bool start(const QSize &screen = QSize(1400, 900), const QStringList &options = {});
    // A further server beside the test's own, named by display(); the environment stays as it is.
    bool startServer(const QSize &screen, const QStringList &options = {});
    void stop();
    QString display() const { return m_display; }

private:
    bool failed(const QString &why);

    QProcess m_process;
    QString m_display;
};

// Runs a Qt Test class under its own Xvfb (QTEST_MAIN's counterpart).
#define KT_TEST_MAIN_XVFB(TestClass) KT_TEST_MAIN_XVFB_SCREEN(TestClass, QSize(1400, 900))

// The same on an X screen of the given size.
#define KT_TEST_MAIN_XVFB_SCREEN(TestClass, screen)                                                       \
    int main(int argc, char **argv)                                                                       \
    {                                                                                                     \
        KTTestXvfb xvfb;                                                                                  \
        if (!xvfb.start(screen)) {                                                                        \
            fprintf(stderr, "Xvfb did not start\n");                                                      \
            return 1;                                                                                     \
        }                                                                                                 \
        int status = 0;                                                                                   \
        {                                                                                                 \
            QApplication app(argc, argv);                                                                 \
            TestClass test;                                                                               \
            status = QTest::qExec(&test, argc, argv);                                                     \
        }                                                                                                 \
        return status;                                                                                    \
    }

// org.kde.StatusNotifierWatcher on the test's private session bus: the host side of the desktop's
// tray. Items that register are recorded by their service name. Runs on a connection and thread
// of its own, so the program under test may wait for it on the GUI thread.
class KTTestStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    KTTestStatusNotifierWatcher();
    ~KTTestStatusNotifierWatcher() override;
    bool start();
    void stop();

    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service);
    void RegisterStatusNotifierHost(const QString &service);

private:
    mutable QMutex m_mutex;
    QStringList m_items;
    QString m_connectionName;
    QThread *m_thread = nullptr;
};

// A client of one exported com.canonical.dbusmenu menu, as a tray host uses it. Calls are made
// asynchronously and waited for with the event loop running, because the menu usually lives in
// the test's own process.
class KTTestDBusMenu
{
public:
    struct Item
    {
        int id = 0;
        QString label;
        QString type; // "separator" or empty
        bool enabled = true;
        bool visible = true;
        QStringList shortcut; // e.g. {"Control", "D"}
        QList<Item> children;
    };

    KTTestDBusMenu(const QString &service, const QString &path = QStringLiteral("/MenuBar"));

    // AboutToShow on the root (the program rebuilds its menu), then the whole layout.
    bool open(QString *error = nullptr);
    Item root() const { return m_root; }
    // Labels of the root's visible entries in order; separators as "-".
    QStringList labels() const;
    const Item *find(const QString &label) const;
    // Event(id, "clicked") on the entry with that label (searched in sub-menus too).
    bool click(const QString &label, QString *error = nullptr);

private:
    QString m_service;
    QString m_path;
    Item m_root;
};
