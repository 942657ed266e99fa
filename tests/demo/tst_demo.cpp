// The local demo as `make run` meets a new user: scripts/demo-service starts the stand-in with the
// demo seed, Kamailio with the repository's configuration and the far end, then the real program;
// all of it under a private X server and PulseAudio server of the test's own. The demo's CA goes
// into a private, empty system trust store (a mount namespace of the test's own), so the machine's
// store is never touched. The program's windows are read over the accessibility bus, typed into
// and pressed as a user does.
#include "KTTestAtSpi.h"
#include "KTTestDesktopServices.h"
#include "KTTestPulseAudio.h"
#include "KTTestTray.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Keyboard and focus on the test's X server, as a person and a window manager give them.
class XInput
{
public:
    ~XInput()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool open() { return (m_display = XOpenDisplay(nullptr)) != nullptr; }

    // The first mapped top-level window whose title contains `title`.
    Window findWindow(const QString &title) { return find(DefaultRootWindow(m_display), title.toUtf8()); }

    // What a window manager does when the window is clicked: the keyboard goes to it.
    void focus(Window window)
    {
        XRaiseWindow(m_display, window);
        XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }

    void key(KeySym symbol, bool control = false, bool shift = false)
    {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        const KeyCode ctrl = XKeysymToKeycode(m_display, XK_Control_L);
        const KeyCode shiftKey = XKeysymToKeycode(m_display, XK_Shift_L);
        if (control)
            XTestFakeKeyEvent(m_display, ctrl, True, 0);
        if (shift)
            XTestFakeKeyEvent(m_display, shiftKey, True, 0);
        XTestFakeKeyEvent(m_display, code, True, 0);
        XTestFakeKeyEvent(m_display, code, False, 0);
        if (shift)
            XTestFakeKeyEvent(m_display, shiftKey, False, 0);
        if (control)
            XTestFakeKeyEvent(m_display, ctrl, False, 0);
        XSync(m_display, False);
        QTest::qWait(60);
    }

    // A left click at a point of the screen.
    void click(const QPoint &at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeButtonEvent(m_display, 1, False, 0);
        XSync(m_display, False);
        QTest::qWait(60);
    }

    // One notch of the mouse wheel at a point of the screen, away from the user or towards.
    void wheel(const QPoint &at, bool up)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), 0);
        XTestFakeButtonEvent(m_display, up ? 4 : 5, True, 0);
        XTestFakeButtonEvent(m_display, up ? 4 : 5, False, 0);
        XSync(m_display, False);
        QTest::qWait(60);
    }

    // Digits and lower-case letters.
    void type(const QString &text)
    {
        for (const QChar c : text)
            key(c.isDigit() ? XK_0 + (c.unicode() - '0') : XK_a + (c.toLower().unicode() - 'a'));
    }

    // Where the windows mapped without a window manager's frame (menus, tool tips, popovers) are.
    QList<QRect> popupAreas()
    {
        QList<QRect> out;
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned count = 0;
        if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &kids, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(m_display, kids[i], &attributes) && attributes.map_state == IsViewable
                    && attributes.override_redirect)
                    out << QRect(attributes.x, attributes.y, attributes.width, attributes.height);
            }
            if (kids)
                XFree(kids);
        }
        return out;
    }

    // How many windows are mapped without a window manager's frame (menus, tool tips): a menu
    // that pops up adds one.
    int popups()
    {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned count = 0;
        int n = 0;
        if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &kids, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(m_display, kids[i], &attributes) && attributes.map_state == IsViewable
                    && attributes.override_redirect)
                    ++n;
            }
            if (kids)
                XFree(kids);
        }
        return n;
    }

private:
    Window find(Window window, const QByteArray &title)
    {
        XWindowAttributes attributes;
        char *name = nullptr;
        if (XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable
            && XFetchName(m_display, window, &name) && name) {
            const bool match = QByteArray(name).contains(title);
            XFree(name);
            if (match)
                return window;
        }
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(m_display, window, &root, &parent, &kids, &count)) {
            for (unsigned i = 0; i < count && !found; ++i)
                found = find(kids[i], title);
            if (kids)
                XFree(kids);
        }
        return found;
    }

    Display *m_display = nullptr;
};

// What the program played, in the order a caller of 202 hears it: the greeting (speech), the beep
// that ends it, then the caller's own tone coming back.
struct Heard
{
    int speechMs = 0;   // sound before the beep (the greeting, and the ring-back tone before it)
    int beepAtMs = -1;  // where the beep is
    int echoAtMs = -1;  // the first echo of our tone after the beep
};

constexpr double kBeepHz = 880;  // the far end's beep after its greeting
constexpr double kVoiceHz = 1000; // the program's microphone (a sine source)
constexpr double kRingHz = 660;  // the program's own ring sound (660 Hz with 880 Hz)

// A window carries a tone when the tone holds most of its energy (speech spreads it).
bool toneIn(const QByteArray &window, double hz)
{
    const double level = KTTestPulseAudio::goertzel(window, hz);
    return level > 0.02 && level > 0.6 * KTTestPulseAudio::rms(window);
}

bool toneSomewhere(const QByteArray &samples, double hz)
{
    const int totalMs = int(samples.size() / 2 * 1000 / KTTestPulseAudio::sampleRate);
    for (int at = 0; at + 200 <= totalMs; at += 100)
        if (toneIn(KTTestPulseAudio::slice(samples, at, at + 200), hz))
            return true;
    return false;
}

Heard listen(const QByteArray &samples)
{
    Heard heard;
    const int totalMs = int(samples.size() / 2 * 1000 / KTTestPulseAudio::sampleRate);
    for (int at = 0; at + 100 <= totalMs; at += 50) {
        const QByteArray window = KTTestPulseAudio::slice(samples, at, at + 100);
        if (heard.beepAtMs < 0) {
            if (heard.speechMs >= 2500 && toneIn(window, kBeepHz))
                heard.beepAtMs = at;
            else if (KTTestPulseAudio::rms(window) > 0.02)
                heard.speechMs += 50;
        } else if (at > heard.beepAtMs + 300 && toneIn(window, kVoiceHz)) {
            heard.echoAtMs = at;
            break;
        }
    }
    return heard;
}

// Another phone on the same machine, in a call of its own: liblinphone's default media port held
// the way liblinphone holds it (address and port reuse), and its far end streaming RTP to it from
// several ports. The system splits the streams of a shared port between its holders by their
// addresses, so any phone sharing the port would get some of these streams.
class NeighbourPhone
{
public:
    static constexpr quint16 kPort = 7078;

    ~NeighbourPhone()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }

    bool holdPort()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        return m_socket >= 0 && ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
               && ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0
               && ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }

    // One RTP packet of 20 ms of PCMU per stream every 40 ms.
    void startStreaming()
    {
        for (int i = int(m_senders.size()); i < kStreams; ++i) {
            auto sender = std::make_unique<QUdpSocket>();
            if (sender->bind(QHostAddress::LocalHost, 0))
                m_senders.push_back(std::move(sender));
        }
        QObject::connect(&m_beat, &QTimer::timeout, &m_beat, [this] {
            for (size_t i = 0; i < m_senders.size(); ++i) {
                QByteArray packet(12 + 160, char(0xff));
                packet[0] = char(0x80);
                packet[1] = 0; // PCMU
                qToBigEndian(quint16(m_sequence), packet.data() + 2);
                qToBigEndian(quint32(m_sequence * 160), packet.data() + 4);
                qToBigEndian(quint32(0x4e000000 + i), packet.data() + 8);
                m_senders[i]->writeDatagram(packet, QHostAddress::LocalHost, kPort);
            }
            ++m_sequence;
        });
        m_beat.start(40);
    }
    void stopStreaming()
    {
        m_beat.stop();
        m_beat.disconnect();
    }

private:
    static constexpr int kStreams = 12;
    int m_socket = -1;
    std::vector<std::unique_ptr<QUdpSocket>> m_senders;
    QTimer m_beat;
    quint32 m_sequence = 0;
};

// Below the range the system hands out for outgoing connections, so none takes it meanwhile.
quint16 freeLoopbackPort(bool tcp, bool udp)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const quint16 port = quint16(QRandomGenerator::global()->bounded(20000, 32000));
        QTcpServer t;
        QUdpSocket u;
        if ((!tcp || t.listen(QHostAddress::LocalHost, port)) && (!udp || u.bind(QHostAddress::LocalHost, port)))
            return port;
    }
    return 0;
}

} // namespace

class tst_Demo : public QObject
{
    Q_OBJECT
    KTTestXvfb xvfb;
    KTTestPulseAudio pulse;
    KTTestNotificationServer notifications;
    XInput x;
    KTTestAtSpiBus accessibilityBus;
    KTTestAtSpi screen;
    QTemporaryDir world;
    QProcess demo;
    QString output; // what demo-service and the program printed
    QString demoHome;
    QString demoPrimary; // the service's first address
    NeighbourPhone neighbour;
    QList<QDateTime> callsAnswered; // when the test saw each call answered, in order

    // The program's lines for incoming media packets it refused (SRTP authentication) later than
    // the first second of the call they came in: none may be refused once a call is under way.
    QStringList refusedMedia()
    {
        readOutput();
        static const QRegularExpression refused(
            QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}) \\S*srtp_unprotect.*$"),
            QRegularExpression::MultilineOption);
        QStringList late;
        for (const QRegularExpressionMatch &m : refused.globalMatch(output)) {
            const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz"));
            QDateTime callAnswered;
            for (const QDateTime &answered : std::as_const(callsAnswered))
                if (answered <= at)
                    callAnswered = answered;
            if (!at.isValid() || (callAnswered.isValid() && callAnswered.msecsTo(at) > 1000))
                late << m.captured(0);
        }
        return late;
    }

    QString farEndLog() const
    {
        QFile f(demoHome + QStringLiteral("/sip/farend.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString kamailio(const QString &command) const
    {
        QProcess p;
        p.start(QStringLiteral("kamcmd"), {QStringLiteral("-s"), QStringLiteral("unix:") + demoHome + QStringLiteral("/sip/ctl"), command});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    void readOutput() { output += QString::fromUtf8(demo.readAll()); }
    QString tail() { readOutput(); return output.right(3000); }
    // Pop-up windows mapped once the program had started (the tray's, say).
    int basePopups = 0;

    // The keyboard to the shell window, then Ctrl+<key>.
    bool shellShortcut(KeySym key)
    {
        const Window shell = x.findWindow(QStringLiteral("Keltrano Desktop"));
        if (!shell)
            return false;
        x.focus(shell);
        QTest::qWait(200);
        x.key(key, true);
        return true;
    }
    // The dial popover (Ctrl+D), the number, Return.
    bool dial(const QString &number)
    {
        if (!shellShortcut(XK_d))
            return false;
        QTest::qWait(700);
        x.type(number);
        x.key(XK_Return);
        return true;
    }
    // The program's own account of the call-history rows it adds for calls placed to `number`.
    int historyRecords(const QString &number)
    {
        readOutput();
        return int(output.count(QStringLiteral("Adding local call record: %1 outgoing").arg(number)));
    }
    // The rows of the call history screen (Ctrl+4) that name one of `names`, as a screen reader
    // reads them.
    int historyRows(const QStringList &names)
    {
        if (!shellShortcut(XK_4))
            return -1;
        QTest::qWait(300);
        int n = 0;
        for (const KTTestAtSpi::Node &node : screen.showingNodes(QStringLiteral("Keltrano Desktop")))
            n += (node.role.contains(QLatin1String("item")) || node.role.contains(QLatin1String("cell")))
                         && names.contains(node.name)
                     ? 1
                     : 0;
        return n;
    }
    // The showing node of that role whose name (described: whose description) is exactly `text`.
    KTTestAtSpi::Node named(const QString &role, const QString &text, const QString &window = {})
    {
        for (const KTTestAtSpi::Node &node : screen.find(text, window))
            if (node.role == role && node.name == text)
                return node;
        return {};
    }
    KTTestAtSpi::Node described(const QString &role, const QString &text, const QString &window = {})
    {
        for (const KTTestAtSpi::Node &node : screen.find(text, window))
            if (node.role == role && node.description == text)
                return node;
        return {};
    }
    KTTestAtSpi::Node button(const QString &text, const QString &window = {})
    {
        for (const KTTestAtSpi::Node &node : screen.find(text, window))
            if (node.role == QLatin1String("push button"))
                return node;
        return {};
    }

    // What the program's windows show, for a failure message.
    QString shown(const QString &window)
    {
        QStringList out{QStringLiteral("windows: ") + screen.windows().join(QLatin1String(", "))};
        for (const KTTestAtSpi::Node &node : screen.showingNodes(window))
            if (!node.name.isEmpty() || !node.description.isEmpty())
                out << node.role + QStringLiteral(": ") + node.name + QLatin1Char(' ') + node.description;
        return out.join(QLatin1Char('\n'));
    }

    static const QRegularExpression &codeLine()
    {
        static const QRegularExpression re(QStringLiteral("Pairing code to type in the program:\\s+(\\d+)"));
        return re;
    }

    // A user's run (tests/demo/as-user): the system trust store is already a private one this user
    // may write, in a mount namespace made for the test.
    static bool trustStorePrepared() { return qEnvironmentVariable("KT_DEMO_TEST_TRUST_STORE") == QLatin1String("private"); }

    // What a screen reader reads of the program's window `window` (its web pages included).
    bool showing(const QString &text, const QString &window)
    {
        for (const KTTestAtSpi::Node &node : screen.showingNodes(window))
            if (node.name.contains(text) || node.description.contains(text))
                return true;
        return false;
    }
    // The demo's pages that the web engine showed, oldest first: each page's script tells the
    // stand-in, over the connection the page came by, once it has loaded, its title and its text
    // as the engine laid it out.
    QList<QJsonObject> shownReports()
    {
        QFile log(demoHome + QStringLiteral("/standin.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        const int port = QJsonDocument::fromJson(log.readLine()).object().value(QStringLiteral("control")).toInt();
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/state").arg(port))));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
            return {};
        QList<QJsonObject> reports;
        const QJsonArray received =
            QJsonDocument::fromJson(reply->readAll()).object()[QStringLiteral("widgethost")][QStringLiteral("received")].toArray();
        for (const QJsonValue &r : received)
            if (r[QStringLiteral("data")][QStringLiteral("type")].toString() == QLatin1String("demo.shown"))
                reports << r[QStringLiteral("data")].toObject();
        delete reply;
        return reports;
    }
    QStringList shownPages()
    {
        QStringList titles;
        for (const QJsonObject &report : shownReports())
            titles << report[QStringLiteral("title")].toString();
        return titles;
    }
    // The days and times ("Monday 4 January, 09:00–12:00") a booking page's text lists, in its order.
    static QStringList listedTimes(const QString &text)
    {
        static const QRegularExpression time(QStringLiteral("\\p{L}+ \\d{1,2} \\p{L}+, \\d\\d:\\d\\d\u2013\\d\\d:\\d\\d"));
        QStringList times;
        for (const QRegularExpressionMatch &m : time.globalMatch(text))
            times << m.captured(0);
        return times;
    }
    // What the booking page the demo's customers open lists, over a connection verified with the
    // demo's CA; empty when it did not come.
    QStringList bookingPageTimes()
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(demoHome + QStringLiteral("/certs/ca.pem")));
        QNetworkRequest request(QUrl(QStringLiteral("https://%1/book/demo-user").arg(demoPrimary)));
        request.setSslConfiguration(tls);
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20000) || reply->error() != QNetworkReply::NoError) {
            qWarning("no booking page: %s", qPrintable(reply->errorString()));
            return {};
        }
        return listedTimes(QString::fromUtf8(reply->readAll()));
    }

    // The command palette (Ctrl+K), a screen's or an app's name, Return.
    bool openFromPalette(const QString &name)
    {
        if (!shellShortcut(XK_k))
            return false;
        if (!QTest::qWaitFor([&] { return x.findWindow(QStringLiteral("Search Screens and Actions")) != 0; }, 10000))
            return false;
        QTest::qWait(300);
        x.type(name);
        QTest::qWait(300);
        x.key(XK_Return);
        return true;
    }

    // scripts/demo-service, as `make run` starts it, inside a mount namespace whose system trust
    // store is an empty folder of the test's own.
    bool startDemo()
    {
        QString primary, secondary;
        for (int attempt = 0; attempt < 20 && primary.isEmpty(); ++attempt) {
            const int a = QRandomGenerator::global()->bounded(1, 255), b = QRandomGenerator::global()->bounded(0, 256);
            QTcpServer probe;
            if (probe.listen(QHostAddress(QStringLiteral("127.%1.%2.1").arg(a).arg(b)), 443)) {
                primary = QStringLiteral("127.%1.%2.1").arg(a).arg(b);
                secondary = QStringLiteral("127.%1.%2.2").arg(a).arg(b);
            }
        }
        const quint16 sipPort = freeLoopbackPort(true, true), sipsPort = freeLoopbackPort(true, false);
        if (primary.isEmpty() || !sipPort || !sipsPort || sipPort == sipsPort)
            return false;
        demoPrimary = primary;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KT_DEMO_PRIMARY"), primary);
        env.insert(QStringLiteral("KT_DEMO_SECONDARY"), secondary);
        env.insert(QStringLiteral("KT_DEMO_SIP_PORT"), QString::number(sipPort));
        env.insert(QStringLiteral("KT_DEMO_SIPS_PORT"), QString::number(sipsPort));
        // The program decides about the web engine's sandbox itself, as under `make run`.
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        // The web engine exports its pages' text to the accessibility bus only when asked (on
        // Linux it leaves that off by default), as a screen reader's set-up asks.
        env.insert(QStringLiteral("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"), QStringLiteral("1"));
        demo.setProcessEnvironment(env);
        demo.setProcessChannelMode(QProcess::MergedChannels);
        // Should this test die, the demo stops with it (its script stops what it started).
        demo.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        if (trustStorePrepared()) {
            demo.start(qEnvironmentVariable("KT_SOURCE_DIR") + QStringLiteral("/scripts/demo-service"),
                       {qEnvironmentVariable("KT_BINARY_DIR")});
            return demo.waitForStarted(10000);
        }
        demo.start(QStringLiteral("unshare"),
                   {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("--"),
                    QStringLiteral("bash"), QStringLiteral("-c"),
                    QStringLiteral("set -e; mount --bind \"$1\" /etc/ssl/certs; mount --bind \"$2\" /usr/local/share/ca-certificates; "
                                   "mount --bind \"$3\" /etc/ca-certificates.conf; exec \"$4\" \"$5\""),
                    QStringLiteral("demo"), world.filePath(QStringLiteral("certs")), world.filePath(QStringLiteral("local-cas")),
                    world.filePath(QStringLiteral("ca-certificates.conf")),
                    qEnvironmentVariable("KT_SOURCE_DIR") + QStringLiteral("/scripts/demo-service"),
                    qEnvironmentVariable("KT_BINARY_DIR")});
        return demo.waitForStarted(10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The demo's CA goes into the system trust store: a private one, in a mount namespace.
        if (!trustStorePrepared()
            && QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}) != 0)
            QSKIP("mount namespaces are not permitted here (the demo installs its CA into a private trust store)");
        QVERIFY(world.isValid());
        QVERIFY2(neighbour.holdPort(), "another program holds UDP port 7078 for itself");
        QVERIFY(xvfb.start());
        QVERIFY(x.open());
        // The program exports its accessibility tree on the test's session bus.
        QVERIFY(accessibilityBus.start());
        QVERIFY(notifications.start());
        // The program's microphone: a tone the far end must send back.
        QVERIFY(pulse.start({QStringLiteral("module-sine-source source_name=kt_voice rate=48000 frequency=%1").arg(kVoiceHz)}));
        pulse.pactl({QStringLiteral("set-default-source"), QStringLiteral("kt_voice")});

        for (const char *dir : {"certs", "local-cas"})
            QVERIFY(QDir().mkpath(world.filePath(QString::fromLatin1(dir))));
        QFile conf(world.filePath(QStringLiteral("ca-certificates.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.close();

        // Addresses and ports of this test's own, so nothing meets another test's services; should
        // another program take one of them meanwhile, the demo is started again on others.
        demoHome = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/keltrano-voice-demo");
        connect(&demo, &QProcess::readyRead, this, &tst_Demo::readOutput);
        for (int attempt = 0; attempt < 3; ++attempt) {
            QVERIFY(startDemo());
            QTRY_VERIFY2_WITH_TIMEOUT(codeLine().match(output).hasMatch() || demo.state() == QProcess::NotRunning,
                                      qPrintable(tail()), 120000);
            if (demo.state() == QProcess::Running || !output.contains(QLatin1String("Address already in use")))
                break;
            output.clear();
        }
        // The printed code, typed into the pairing window.
        const QString code = codeLine().match(output).captured(1);
        QVERIFY2(!code.isEmpty(), qPrintable(tail()));
        QTRY_VERIFY2_WITH_TIMEOUT(x.findWindow(QStringLiteral("Pair Account")), qPrintable(tail()), 60000);
        x.focus(x.findWindow(QStringLiteral("Pair Account")));
        QTest::qWait(300);
        x.type(code);
        x.key(XK_Return);

        // Registered at Kamailio over TLS with digest credentials: only an authorised REGISTER is
        // saved in its location table.
        QTRY_VERIFY2_WITH_TIMEOUT(QRegularExpression(QStringLiteral("(?s)AoR: demo201\\b.*?Address: sip:demo201@[^\\n]*transport=tls"))
                                      .match(kamailio(QStringLiteral("ul.dump")))
                                      .hasMatch(),
                                  qPrintable(tail() + kamailio(QStringLiteral("ul.dump"))), 60000);
        QVERIFY(kamailio(QStringLiteral("ul.dump")).contains(QLatin1String("AoR: 202")));
        QTRY_VERIFY2_WITH_TIMEOUT(x.findWindow(QStringLiteral("Keltrano Desktop")), qPrintable(tail()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(screen.findApplication(QStringLiteral("Keltrano Voice")), 30000);

        // The web engine's sandbox: off as root, said once; on for a user wherever it can run.
        readOutput();
        const bool unsandboxed = output.contains(QLatin1String("without the web engine's sandbox"));
        if (::geteuid() == 0)
            QVERIFY2(output.count(QLatin1String("[main] Running as root: web pages run without the web engine's sandbox")) == 1,
                     qPrintable(tail()));
        else
            QVERIFY2(!unsandboxed || QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("true")}) != 0,
                     qPrintable(tail()));
        basePopups = x.popups();
    }

    // Whatever a step leaves open (a call, a menu, a popover, a sheet) is closed and the shell is
    // brought to the front, so a step that fails leaves the next one the screen it starts from.
    void cleanup()
    {
        const QString shell = QStringLiteral("Keltrano Desktop");
        const Window window = x.findWindow(shell);
        if (!window || demo.state() != QProcess::Running)
            return;
        const KTTestAtSpi::Node end = button(QStringLiteral("End Call"), shell);
        if (!end.path.isEmpty()) {
            screen.press(end);
            QTest::qWaitFor([&] { return button(QStringLiteral("End Call"), shell).path.isEmpty(); }, 10000);
        }
        x.focus(window);
        for (int i = 0; i < 4 && x.popups() > basePopups; ++i) {
            x.key(XK_Escape);
            QTest::qWait(200);
        }
        // An edit or booking sheet left open: its Cancel, then a question about its changes.
        const KTTestAtSpi::Node cancel = named(QStringLiteral("push button"), QStringLiteral("Cancel"), shell);
        if (!cancel.path.isEmpty()) {
            screen.press(cancel);
            QTest::qWait(300);
            const KTTestAtSpi::Node discard = named(QStringLiteral("push button"), QStringLiteral("Discard"));
            if (!discard.path.isEmpty())
                screen.press(discard);
        }
        x.focus(window);
    }

    void cleanupTestCase()
    {

        if (demo.state() == QProcess::NotRunning)
            return;
        // Stopping the script stops the program (which un-registers), the far end, Kamailio and the
        // stand-in.
        QFile pidFile(demoHome + QStringLiteral("/sip/kamailio.pid"));
        const qint64 kamailioPid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
        ::kill(pid_t(demo.processId()), SIGTERM);
        QVERIFY2(demo.waitForFinished(60000), qPrintable(tail()));
        // The script runs as the program in the end: its end is the program's, which quits without a
        // crash.
        QVERIFY2(demo.exitStatus() == QProcess::NormalExit, qPrintable(tail()));
        // Every page it opened went before the profile it was made on, and every connection went
        // before the application object.
        readOutput();
        QVERIFY2(!output.contains(QLatin1String("WebEnginePage still not deleted")), qPrintable(tail()));
        QVERIFY2(!output.contains(QLatin1String("invalid nullptr parameter")), qPrintable(tail()));
        // No incoming media packet was refused after the first second of any call.
        QVERIFY2(refusedMedia().isEmpty(), qPrintable(refusedMedia().mid(0, 20).join(u'\n')));
        QFile log(demoHome + QStringLiteral("/sip/kamailio.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray sip = log.readAll();
        QVERIFY2(sip.contains("REGISTER sip:demo201@localhost") && sip.contains("(tls) expires 0"), sip.right(2000).constData());
        QVERIFY(kamailioPid > 0);
        QVERIFY(::kill(pid_t(kamailioPid), 0) != 0);
    }

    // The first start opens on the browser, whose home page is the stand-in's start page; the
    // hosted panes load from the stand-in. Each page is read on screen, so it finished loading
    // (an engine error page, a refused certificate or an endless spinner shows none of it).
    void webPagesLoad_data()
    {
        QTest::addColumn<QStringList>("steps"); // "help" Ctrl+?, "palette:<words>"
        QTest::addColumn<QString>("page"); // the page's title: the browser's tab, or the stand-in's record of a shown page
        QTest::newRow("browser tab, first screen") << QStringList() << "Keltrano Voice Demo";
        QTest::newRow("email widget") << QStringList{"palette:mailbox"} << "Email";
        QTest::newRow("assistant") << QStringList{"help"} << "Brisko AI";
        // The palette's entry of the Apps settings.
        QTest::newRow("settings, apps") << QStringList{"palette:integrations"} << "Apps Settings";
    }
    void webPagesLoad()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, page);
        const QString shell = QStringLiteral("Keltrano Desktop");
        const bool browser = page == QLatin1String("Keltrano Voice Demo");
        const int shownBefore = int(shownPages().count(page));
        for (const QString &step : std::as_const(steps)) {
            if (step == QLatin1String("help")) {
                const Window window = x.findWindow(shell);
                QVERIFY(window);
                x.focus(window);
                QTest::qWait(200);
                x.key(XK_slash, true, true);
            } else {
                QVERIFY(openFromPalette(step.mid(8)));
            }
        }
        if (browser) {
            // The tab named by the page's title, and the padlock, which says secure only for a page
            // that came over a verified connection.
            QTRY_VERIFY2_WITH_TIMEOUT(showing(page, shell) && showing(QStringLiteral("Secure Connection (HTTPS)"), shell),
                                      qPrintable(shown(shell) + QLatin1Char('\n') + tail()), 60000);
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(shownPages().count(page) > shownBefore,
                                      qPrintable(shownPages().join(QLatin1String(", ")) + QLatin1Char('\n') + tail()), 60000);
        }
        readOutput();
        QVERIFY2(!output.contains(QLatin1String("ERR_CERT")), qPrintable(tail()));
    }

    // The shell opened after pairing is still there once the web engine has run its pages.
    void shellStays()
    {
        QVERIFY(x.findWindow(QStringLiteral("Keltrano Desktop")));
        QCOMPARE(demo.state(), QProcess::Running);
        readOutput();
        QVERIFY2(!output.contains(QLatin1String("The program was ended by one of its libraries")), qPrintable(tail()));
    }

    // Call 202: connected, the greeting and its beep heard, then our own tone coming back, while
    // another phone on the machine is in a call too; no packet of that call's reaches ours. Hung
    // up, the call is a new row of the call history.
    void callToAnnEchoes()
    {
        // Ann's seeded call is in the history before.
        const QStringList ann{QStringLiteral("Ann Lee"), QStringLiteral("202")};
        QTRY_VERIFY2_WITH_TIMEOUT(historyRows(ann) >= 1, qPrintable(shown(QStringLiteral("Keltrano Desktop"))), 30000);
        const int rowsBefore = historyRows(ann);
        const int recordsBefore = historyRecords(QStringLiteral("202"));
        QVERIFY(pulse.startRecording());
        QVERIFY(dial(QStringLiteral("202")));
        QTRY_VERIFY2_WITH_TIMEOUT(farEndLog().contains(QLatin1String("202 answered demo201")),
                                  qPrintable(tail() + farEndLog()), 30000);
        callsAnswered << QDateTime::currentDateTime();
        // Another phone's call meanwhile, on liblinphone's default media port.
        neighbour.startStreaming();
        const auto neighbourEnds = qScopeGuard([this] { neighbour.stopStreaming(); });
        QTRY_VERIFY2_WITH_TIMEOUT(!button(QStringLiteral("End Call"), QStringLiteral("Keltrano Desktop")).path.isEmpty(),
                                  qPrintable(shown(QStringLiteral("Keltrano Desktop"))), 20000);

        // The tone comes and goes, as speech does: an echo canceller and noise suppressor learn a
        // steady tone away, and the echo must be heard over them.
        QTimer talk;
        bool muted = false;
        connect(&talk, &QTimer::timeout, this, [&] {
            muted = !muted;
            pulse.pactl({QStringLiteral("set-source-mute"), QStringLiteral("kt_voice"), muted ? QStringLiteral("1") : QStringLiteral("0")});
        });
        talk.start(350);
        // Each look reads the whole recording, so a loaded machine makes it slow: the time limit
        // is the clock's (QTRY counts its steps, which would stretch it many times over).
        Heard heard;
        QElapsedTimer listening;
        listening.start();
        while ((heard = listen(pulse.takeRecording())).echoAtMs < 0 && listening.elapsed() < 45000)
            QTest::qWait(250);
        QVERIFY2(heard.echoAtMs >= 0, qPrintable(QStringLiteral("speech %1 ms, beep at %2 ms, echo at %3 ms")
                                                     .arg(heard.speechMs).arg(heard.beepAtMs).arg(heard.echoAtMs)));
        talk.stop();
        pulse.pactl({QStringLiteral("set-source-mute"), QStringLiteral("kt_voice"), QStringLiteral("0")});
        pulse.stopRecording();

        QVERIFY(screen.press(button(QStringLiteral("End Call"), QStringLiteral("Keltrano Desktop"))));
        QTRY_VERIFY2_WITH_TIMEOUT(farEndLog().contains(QLatin1String("call with demo201 ended")), qPrintable(farEndLog()), 20000);
        // Nothing of the other phone's streams reached the call.
        QVERIFY2(refusedMedia().isEmpty(), qPrintable(refusedMedia().mid(0, 20).join(u'\n')));
        // One row more in the call history, completed as answered (status 0) with how long it lasted.
        QTRY_VERIFY2_WITH_TIMEOUT(historyRows(ann) == rowsBefore + 1, qPrintable(shown(QStringLiteral("Keltrano Desktop"))), 30000);
        QCOMPARE(historyRecords(QStringLiteral("202")), recordsBefore + 1);
        static const QRegularExpression completed(QStringLiteral("Updated local record [^:]+: status=(\\d+) duration=(\\S+)"));
        const auto completion = [&] {
            readOutput();
            return completed.match(output.mid(output.lastIndexOf(QLatin1String("Adding local call record: 202"))));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(completion().hasMatch(), qPrintable(tail()), 10000);
        QCOMPARE(completion().captured(1), QStringLiteral("0"));
        QVERIFY2(completion().captured(2) != QLatin1String("0s"), qPrintable(completion().captured(0)));
    }

    // The start page's cards for Ann and Bo say how to call them (a three-digit extension is no
    // telephone number a browser dials from a link), and doing as the page says, with the page
    // showing, calls Ann.
    void startPageSaysHowToCall()
    {
        const QString shell = QStringLiteral("Keltrano Desktop");
        QVERIFY(shellShortcut(XK_0));
        // Each look reads the whole page: the time limit is the clock's.
        for (const QString &number : {QStringLiteral("202"), QStringLiteral("203")}) {
            const QString how = QStringLiteral("To call %1: press Ctrl+D, type %1, then Return.").arg(number);
            QVERIFY2(QTest::qWaitFor([&] { return showing(how, shell); }, 30000), qPrintable(shown(shell)));
        }
        // No link on the page that does nothing when pressed.
        for (const KTTestAtSpi::Node &node : screen.find(QStringLiteral("Call 20"), shell))
            QVERIFY2(node.role != QLatin1String("link"), qPrintable(node.name));

        const auto answered = [this] { return int(farEndLog().count(QLatin1String("202 answered demo201"))); };
        const auto ended = [this] { return int(farEndLog().count(QLatin1String("call with demo201 ended"))); };
        const int answeredBefore = answered(), endedBefore = ended();
        QVERIFY(dial(QStringLiteral("202")));
        QTRY_VERIFY2_WITH_TIMEOUT(answered() > answeredBefore, qPrintable(tail() + farEndLog()), 30000);
        callsAnswered << QDateTime::currentDateTime();
        QTRY_VERIFY2_WITH_TIMEOUT(!button(QStringLiteral("End Call"), shell).path.isEmpty(), qPrintable(shown(shell)), 20000);
        QVERIFY(screen.press(button(QStringLiteral("End Call"), shell)));
        QTRY_VERIFY2_WITH_TIMEOUT(ended() > endedBefore, qPrintable(farEndLog()), 20000);
    }

    // Call 203: Bo answers, hangs up and calls back; the program rings with his name shown.
    // The calendar (Ctrl+6) draws the seeded week: today's appointments of the demo user's own
    // calendar are tiles of the day grid, read as a screen reader reads them.
    void calendarDrawsTheSeededWeek()
    {
        QVERIFY(shellShortcut(XK_6));
        const auto tile = [this](const QString &type, const QString &who) {
            for (const KTTestAtSpi::Node &node : screen.find(who, QStringLiteral("Keltrano Desktop")))
                if (node.name.contains(type) && node.name.contains(QStringLiteral("Demo User")))
                    return true;
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(tile(QStringLiteral("Consultation"), QStringLiteral("Dan Ortiz")),
                                  qPrintable(shown(QStringLiteral("Keltrano Desktop"))), 30000);
        QVERIFY(tile(QStringLiteral("Delivery review"), QStringLiteral("Carla Mendes")));
        QVERIFY(tile(QStringLiteral("Video call"), QStringLiteral("Northwind Supplies")));
        // Nothing says the account has no calendar.
        QVERIFY(screen.find(QStringLiteral("No calendars assigned"), QStringLiteral("Keltrano Desktop")).isEmpty());
    }

    // Today's 9:00 consultation opened for editing (a click on its tile, then Edit): the time row
    // offers its own time, marked as the current one, among the schedule's open times.
    void editSheetOffersItsOwnTime()
    {
        const QString shell = QStringLiteral("Keltrano Desktop");
        QVERIFY(shellShortcut(XK_6));
        // A pane open beside the calendar (the assistant, opened above) leaves no room for the
        // sheet: closed first, as a user makes room.
        const KTTestAtSpi::Node closePane = described(QStringLiteral("push button"), QStringLiteral("Close this pane"), shell);
        if (!closePane.path.isEmpty()) {
            QVERIFY(screen.press(closePane));
            QVERIFY2(QTest::qWaitFor([&] { return described(QStringLiteral("push button"), QStringLiteral("Close this pane"), shell).path.isEmpty(); },
                                     10000),
                     qPrintable(shown(shell)));
        }
        // Of the tiles read as Dan Ortiz's consultation on the demo user's schedule, the highest:
        // a week shows his later ones below or beside it, never above.
        KTTestAtSpi::Node tileNode;
        QRect tile;
        const auto findTile = [&] {
            tile = {};
            for (const KTTestAtSpi::Node &node : screen.find(QStringLiteral("Dan Ortiz"), shell)) {
                if (!node.name.contains(QLatin1String("Consultation")) || !node.name.contains(QLatin1String("Demo User")))
                    continue;
                const QRect at = screen.extents(node);
                if (!at.isEmpty() && (tile.isEmpty() || at.top() < tile.top())) {
                    tile = at;
                    tileNode = node;
                }
            }
            return !tile.isEmpty();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(findTile(), qPrintable(shown(shell)), 30000);
        // The grid opens scrolled to the current time, which may leave the 9am tile above or below
        // the view: the wheel brings it in, as a user scrolls to it.
        QRect grid;
        QRect visible = screen.visibleExtents(tileNode, &grid);
        for (int notch = 0; notch < 60 && visible.height() < qMin(tile.height(), 24); ++notch) {
            QVERIFY2(!grid.isEmpty(), qPrintable(shown(shell)));
            x.wheel(QPoint(tile.center().x(), grid.center().y()), tile.top() < grid.top());
            QTRY_VERIFY2_WITH_TIMEOUT(findTile(), qPrintable(shown(shell)), 10000);
            visible = screen.visibleExtents(tileNode, &grid);
        }
        QVERIFY2(visible.height() >= qMin(tile.height(), 24),
                 qPrintable(QStringLiteral("tile %1,%2 %3x%4 out of view in %5,%6 %7x%8")
                                .arg(tile.x()).arg(tile.y()).arg(tile.width()).arg(tile.height())
                                .arg(grid.x()).arg(grid.y()).arg(grid.width()).arg(grid.height())));
        // Near the top of what shows of it: the lower edge of a tile resizes it.
        const QList<QRect> before = x.popupAreas();
        x.click(QPoint(visible.center().x(), visible.top() + qMin(6, visible.height() / 3)));
        // Its detail popover (a pop-up, which Qt leaves out of the accessibility tree): 360 pixels
        // wide, its Edit button (40 or more by 22) with its right edge 14 pixels in, 14 down.
        QRect popover;
        const auto opened = [&] {
            for (const QRect &area : x.popupAreas())
                if (!before.contains(area) && area.width() >= 300)
                    popover = area;
            return !popover.isEmpty();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(opened(), qPrintable(tail()), 20000);
        x.click(popover.topLeft() + QPoint(popover.width() - 14 - 20, 14 + 11));
        // The slots once loaded (toggle buttons, read as check boxes): the 9am one is the
        // appointment's own. (Each look reads the whole window: the time limit is the clock's.)
        KTTestAtSpi::Node own;
        const auto loaded = [&] {
            return !(own = described(QStringLiteral("check box"), QStringLiteral("Current time"), shell)).path.isEmpty()
                   || showing(QStringLiteral("No open times on this date."), shell);
        };
        if (!QTest::qWaitFor(loaded, 20000)) {
            qInfo().noquote() << "popover at" << popover << '\n' << shown(shell) << '\n' << tail();
            QFAIL("the edit sheet shows no times");
        }
        QVERIFY2(!showing(QStringLiteral("No open times on this date."), shell), qPrintable(shown(shell)));
        QCOMPARE(own.name, QStringLiteral("9am"));
        // Closed unchanged.
        QVERIFY(screen.press(named(QStringLiteral("push button"), QStringLiteral("Cancel"), shell)));
        QVERIFY2(QTest::qWaitFor([&] { return described(QStringLiteral("check box"), QStringLiteral("Current time"), shell).path.isEmpty(); },
                                 10000),
                 qPrintable(shown(shell)));
    }

    // Calendar ▸ ⋯ ▸ Booking link… ▸ Copy, pasted into the browser's address bar: the demo's
    // booking page for that link, titled with the schedule's name, over a verified connection.
    void bookingLinkOpens()
    {
        const QString shell = QStringLiteral("Keltrano Desktop");
        QVERIFY(shellShortcut(XK_6));
        // A narrow toolbar keeps the booking link in its More menu; a wide one shows it as a button.
        KTTestAtSpi::Node opener;
        QTRY_VERIFY2_WITH_TIMEOUT(!(opener = named(QStringLiteral("push button"), QStringLiteral("Booking link"), shell))
                                       .path.isEmpty()
                                      || !(opener = described(QStringLiteral("push button"), QStringLiteral("More"), shell))
                                              .path.isEmpty(),
                                  qPrintable(shown(shell)), 30000);
        const int popupsBefore = x.popups();
        QVERIFY(screen.press(opener));
        if (opener.name.isEmpty()) {
            // Qt leaves pop-up menus out of the accessibility tree: the keyboard chooses. The menu
            // ends with "To-Dos", "Booking link…", "Import…" and, for an administrator, "Settings…".
            QTRY_VERIFY_WITH_TIMEOUT(x.popups() > popupsBefore, 10000);
            for (int i = 0; i < 3; ++i)
                x.key(XK_Up);
            x.key(XK_Return);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!named(QStringLiteral("push button"), QStringLiteral("Copy")).path.isEmpty(),
                                  qPrintable(shown({})), 20000);
        QVERIFY(screen.press(named(QStringLiteral("push button"), QStringLiteral("Copy"))));
        QTRY_VERIFY2_WITH_TIMEOUT(showing(QStringLiteral("Booking link copied"), {}), qPrintable(shown({})), 10000);
        QVERIFY(screen.press(named(QStringLiteral("push button"), QStringLiteral("Close"))));
        QTRY_VERIFY_WITH_TIMEOUT(named(QStringLiteral("push button"), QStringLiteral("Copy")).path.isEmpty(), 10000);

        // The browser (Ctrl+0), a click into its address bar, the link pasted over what it holds.
        QVERIFY(shellShortcut(XK_0));
        KTTestAtSpi::Node address;
        QTRY_VERIFY2_WITH_TIMEOUT(
            !(address = described(QStringLiteral("text"), QStringLiteral("Search DuckDuckGo or enter URL..."), shell)).path.isEmpty(),
            qPrintable(shown(shell)), 20000);
        QVERIFY(screen.focus(address));
        x.key(XK_a, true);
        x.key(XK_v, true);
        x.key(XK_Return);
        // Once the new page has a title of its own (while it loads, the tab shows its address).
        QString tab;
        const auto loaded = [&] {
            tab.clear();
            for (const KTTestAtSpi::Node &node : screen.showingNodes(shell))
                if (node.role == QLatin1String("page tab"))
                    tab = node.name;
            return !tab.isEmpty() && tab != QLatin1String("Keltrano Voice Demo") && !tab.contains(QLatin1String("/book/"));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(loaded(), qPrintable(shown(shell) + QLatin1Char('\n') + tail()), 60000);
        QCOMPARE(tab, QStringLiteral("Book with Demo User"));
        // The page came over a verified connection.
        QVERIFY2(showing(QStringLiteral("Secure Connection (HTTPS)"), shell), qPrintable(shown(shell)));
    }

    // More ▸ Appointments (from the palette, by the app's description): the demo's sample page
    // shows the booking page its customers open, with the same days and times.
    void appointmentsPageShowsTheBookingTimes()
    {
        const QStringList before = bookingPageTimes();
        QVERIFY(!before.isEmpty());
        const qsizetype shownBefore = shownPages().count(QStringLiteral("Appointments"));
        QVERIFY(openFromPalette(QStringLiteral("booking pages")));
        QTRY_VERIFY2_WITH_TIMEOUT(shownPages().count(QStringLiteral("Appointments")) > shownBefore,
                                  qPrintable(shownPages().join(QLatin1String(", ")) + QLatin1Char('\n') + tail()), 60000);
        QString text;
        for (const QJsonObject &report : shownReports())
            if (report[QStringLiteral("title")].toString() == QLatin1String("Appointments"))
                text = report[QStringLiteral("text")].toString();
        const QStringList after = bookingPageTimes();
        // A day may begin between the two looks at the booking page: the page agrees with one.
        const QStringList shown = listedTimes(text);
        QVERIFY2(shown == before || shown == after,
                 qPrintable(QStringLiteral("shown:\n%1\nbooking page:\n%2").arg(text, before.join(u'\n'))));
        QVERIFY2(text.contains(QStringLiteral("The booking page your customers see")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("https://%1/book/demo-user").arg(demoPrimary)), qPrintable(text));
    }

    // Settings ▸ Calendar: the shared Front Desk calendar counts its three schedules.
    void settingsCountsSchedules()
    {
        const QString shell = QStringLiteral("Keltrano Desktop");
        QVERIFY(openFromPalette(QStringLiteral("settings")));
        // The sections are tabs (check boxes of a group that acts on a click: the keyboard's), or,
        // where they do not fit beside a side pane, a list to choose from (its current section
        // is the General one or the one shown last).
        const QStringList sections{QStringLiteral("General"), QStringLiteral("Audio/Video"), QStringLiteral("Apps"),
                                   QStringLiteral("AI"), QStringLiteral("Calendar")};
        KTTestAtSpi::Node section;
        const auto switcher = [&] {
            section = named(QStringLiteral("check box"), QStringLiteral("Calendar"), shell);
            for (const QString &title : sections)
                if (section.path.isEmpty())
                    section = named(QStringLiteral("combo box"), title, shell);
            return !section.path.isEmpty();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(switcher(), qPrintable(shown(shell)), 20000);
        if (section.role == QLatin1String("check box")) {
            QVERIFY(screen.focus(section));
            x.key(XK_space);
        } else {
            const int popupsBefore = x.popups();
            QVERIFY(screen.press(section));
            QTRY_VERIFY_WITH_TIMEOUT(x.popups() > popupsBefore, 10000);
            x.key(XK_c);
            x.key(XK_Return);
        }
        // The Front Desk row of the shared calendars, once the page has loaded it.
        QString row;
        const auto loaded = [&] {
            row.clear();
            for (const KTTestAtSpi::Node &node : screen.find(QStringLiteral("Front Desk"), shell))
                if (node.role == QLatin1String("label") && node.name.startsWith(QLatin1String("Front Desk"))
                    && node.name.contains(QLatin1String("Viewers:")))
                    row = node.name;
            return !row.isEmpty();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(loaded(), qPrintable(shown(shell)), 30000);
        QVERIFY2(row.contains(QStringLiteral("3 schedules · Viewers: Everyone")), qPrintable(row));
    }

    void ringBackRings()
    {
        QVERIFY(dial(QStringLiteral("203")));
        QTRY_VERIFY2_WITH_TIMEOUT(farEndLog().contains(QLatin1String("203 answered demo201 and will call back")),
                                  qPrintable(tail() + farEndLog()), 30000);
        callsAnswered << QDateTime::currentDateTime();
        QTRY_VERIFY2_WITH_TIMEOUT(farEndLog().contains(QLatin1String("203 calls demo201 back")),
                                  qPrintable(tail() + farEndLog()), 30000);
        QVERIFY(pulse.startRecording());
        QTRY_VERIFY2_WITH_TIMEOUT(x.findWindow(QStringLiteral("Incoming Call")), qPrintable(tail()), 20000);
        // His name, from the service's caller names, in the incoming-call window, and the ring.
        QTRY_VERIFY2_WITH_TIMEOUT(!screen.find(QStringLiteral("Bo Park"), QStringLiteral("Incoming Call")).isEmpty(),
                                  qPrintable(shown(QStringLiteral("Incoming Call"))), 20000);
        QVERIFY(QTest::qWaitFor([&] { return toneSomewhere(pulse.takeRecording(), kRingHz); }, 20000));
        pulse.stopRecording();

        const int endedBefore = int(farEndLog().count(QLatin1String("call with demo201 ended")));
        QVERIFY(screen.press(button(QStringLiteral("Ignore"), QStringLiteral("Incoming Call"))));
        QTRY_VERIFY2_WITH_TIMEOUT(farEndLog().count(QLatin1String("call with demo201 ended")) > endedBefore,
                                  qPrintable(farEndLog()), 20000);
    }
};

QTEST_GUILESS_MAIN(tst_Demo)
#include "tst_demo.moc"
