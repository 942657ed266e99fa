/*
 * Runs two external programs on loopback for SIP tests, a kamailio server and a baresip peer, and
 * turns what baresip prints and reports into values a test can query. Both starts write
 * configuration into a temporary folder, launch the program and keep the Qt event loop turning
 * until it is seen to be up. Data from baresip arrives on two paths. Its printed output gathers in
 * one text that is parsed again at each query, while frames from its control socket are sorted
 * into events and into responses that are matched to commands by token. The server has to be up
 * before the peer starts, because the peer's start waits until its lines are registered.
 */
#include "BaresipPeer.h"

#include "KTTestCertificates.h"
#include "KTTestProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

// Proves a port free by binding it and then lets it go, so the result holds only for the moment of
// the check. With `extra` 1, a draw of 25000 needs UDP and TCP 25000 and also TCP 25001. After 100
// failed draws it returns 0, which callers must test for.
quint16 freeLoopbackPort(int extra)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The upper bound is exclusive, so the draw is 20000 to 31999.
        const quint16 port = quint16(QRandomGenerator::global()->bounded(20000, 32000));
        QUdpSocket udp;
        QTcpServer tcp;
        // DontShareAddress makes the bind fail when another socket holds the port, instead of
        // sharing it.
        if (!udp.bind(QHostAddress::LocalHost, port, QUdpSocket::DontShareAddress) || !tcp.listen(QHostAddress::LocalHost, port))
            continue;
        bool free = true;
        for (int i = 1; i <= extra && free; ++i) {
            QTcpServer more;
            free = more.listen(QHostAddress::LocalHost, quint16(port + i));
        }
        if (free)
            return port;
    }
    return 0;
}

namespace {
// A short write counts as failure, as does a file that cannot be opened. Empty data leaves an
// existing but empty file, which the peer's contacts file relies on.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Tells whether someone holds the port by trying to bind it. The probe gives it up again on
// return, so polling this does not keep the server from binding.
bool udpPortTaken(quint16 port)
{
    QUdpSocket probe;
    return !probe.bind(QHostAddress::LocalHost, port, QUdpSocket::DontShareAddress);
}
} // namespace

// ---------------------------------------------------------------------------------------------

KamailioServer::~KamailioServer()
{
    stop();
}

// Writes the tables and the certificate once, then tries to launch with fresh ports up to three
// times. On failure `error` holds the reason of the last step that failed.
bool KamailioServer::start(const QList<Subscriber> &subscribers, QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // The folder will hold the subscribers' passwords in plain text and the server's private key,
    // so only the owner gets access.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString db = m_dir.filePath(QStringLiteral("db"));
    QDir().mkpath(db);
    QByteArray subscriberTable = "id(int,auto) username(string) domain(string) password(string) ha1(string,null) ha1b(string,null) \n";
    QByteArray aliasTable = "id(int,auto) alias_username(string) alias_domain(string) username(string) domain(string) \n";
    int id = 0, aliasId = 0;
    for (const Subscriber &s : subscribers) {
        // User "alice" with password "pw" gives "1:alice:localhost:pw::", with both hash columns
        // left empty. The three strings go into one arg() call so that a "%1" inside a password is
        // not taken for a placeholder. Colons separate the columns, so the values must not contain
        // one.
        subscriberTable += QStringLiteral("%1:%2:%3:%4::\n").arg(++id).arg(s.username, domain(), s.password).toUtf8();
        // Extension 101 of "alice" gives "1:101:localhost:alice:localhost". A subscriber whose
        // extension is empty or equals the user name gets no row and uses up no alias id.
        if (!s.extension.isEmpty() && s.extension != s.username)
            aliasTable += QStringLiteral("%1:%2:%3:%4:%3\n").arg(++aliasId).arg(s.extension, domain(), s.username).toUtf8();
    }
    // The version table lists the layout version of each of the other two tables. The entries
    // belong to the column headers above, so a change of columns concerns both.
    if (!writeFile(db + QStringLiteral("/version"), "id(int,auto) table_name(string) table_version(int) \n0:subscriber:7\n0:dbaliases:1\n")
        || !writeFile(db + QStringLiteral("/subscriber"), subscriberTable)
        || !writeFile(db + QStringLiteral("/dbaliases"), aliasTable)) {
        *error = QStringLiteral("could not write the subscriber tables");
        return false;
    }
    KTTestCertificates certificates;
    if (!certificates.create(m_dir.filePath(QStringLiteral("certs")), {QStringLiteral("127.0.0.1")}, error))
        return false;
    QFile::copy(certificates.certPath(), m_dir.filePath(QStringLiteral("server.pem")));
    QFile::copy(certificates.keyPath(), m_dir.filePath(QStringLiteral("server.key")));
    // A port found free may be taken before the server binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (tryStart(error))
            return true;
    return false;
}

// One launch attempt on newly drawn ports. It first stops what an earlier attempt left, since a
// QProcess cannot be started while it runs, and it sets m_udpPort only once the server is up.
bool KamailioServer::tryStart(QString *error)
{
    stop();
    const quint16 udp = freeLoopbackPort();
    const quint16 tls = freeLoopbackPort();
    if (!udp || !tls) {
        *error = QStringLiteral("no free port");
        return false;
    }
    const QString dir = m_dir.path();
    // KT_SOURCE_DIR must name the source tree, as the configuration is read from there and not
    // copied.
    const QString config = qEnvironmentVariable("KT_SOURCE_DIR") + QStringLiteral("/standin/sip/kamailio.cfg");
    // Standard error is merged in because -E sends the log there. The file is truncated at each
    // start, so log() shows the latest attempt only.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(dir + QStringLiteral("/kamailio.log"));
    // -DD keeps the main process in the foreground, so m_process follows the server itself. Each
    // -A defines a value for the configuration's preprocessor. No shell is involved, so the
    // escaped quotes reach kamailio as part of the value.
    QStringList args{QStringLiteral("-f"), config, QStringLiteral("-DD"), QStringLiteral("-E"), QStringLiteral("-m"),
                     QStringLiteral("32"), QStringLiteral("-M"), QStringLiteral("4"), QStringLiteral("-P"),
                     dir + QStringLiteral("/kamailio.pid"), QStringLiteral("-w"), dir, QStringLiteral("-l"),
                     QStringLiteral("udp:127.0.0.1:%1").arg(udp), QStringLiteral("-l"),
                     QStringLiteral("tls:127.0.0.1:%1").arg(tls), QStringLiteral("--alias=") + domain(),
                     QStringLiteral("-A"), QStringLiteral("DEMO_DB=\"text://%1/db\"").arg(dir), QStringLiteral("-A"),
                     QStringLiteral("DEMO_CTL=\"unix:%1/ctl\"").arg(dir), QStringLiteral("-A"),
                     QStringLiteral("DEMO_CERT=\"%1/server.pem\"").arg(dir), QStringLiteral("-A"),
                     QStringLiteral("DEMO_KEY=\"%1/server.key\"").arg(dir)};
    if (!m_algorithm.isEmpty())
        args << QStringLiteral("-A") << QStringLiteral("DIGEST_ALGORITHM=\"%1\"").arg(m_algorithm);
    // "SHA-256" becomes the bare define REGISTER_DIGEST_ALSO_SHA256: the algorithm is part of the
    // name here, not a value, and the dash is dropped. remove() works on a copy, so the member
    // keeps its spelling for a later attempt.
    if (!m_secondAlgorithm.isEmpty())
        args << QStringLiteral("-A") << QStringLiteral("REGISTER_DIGEST_ALSO_") + QString(m_secondAlgorithm).remove(u'-');
    if (!m_directLine.isEmpty())
        args << QStringLiteral("-A") << QStringLiteral("DIRECT_LINE=\"%1\"").arg(m_directLine) << QStringLiteral("-A")
             << QStringLiteral("DIRECT_LINE_TO=\"%1\"").arg(m_directLineTo);
    m_process.start(QStringLiteral("kamailio"), args);
    if (!m_process.waitForStarted(20000)) {
        *error = QStringLiteral("kamailio did not start: ") + m_process.errorString();
        return false;
    }
    // Up once its control socket exists and its UDP port is bound.
    const bool up = QTest::qWaitFor(
        [&] {
            // A process that has ended also satisfies the wait, so a failed launch is noticed at
            // once and not after 15 seconds. That is why the state is checked again below.
            return m_process.state() != QProcess::Running
                   || (QFile::exists(dir + QStringLiteral("/ctl")) && udpPortTaken(udp));
        },
        15000);
    if (!up || m_process.state() != QProcess::Running) {
        *error = QStringLiteral("kamailio did not come up: ") + log().right(2000);
        return false;
    }
    m_udpPort = udp;
    return true;
}

void KamailioServer::stop()
{
    ktStopProcess(m_process);
}

// Reads the file afresh at each call, so it works while the server runs and after it has stopped.
// The result is empty when the file cannot be opened.
QString KamailioServer::log() const
{
    QFile f(m_dir.filePath(QStringLiteral("kamailio.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// ---------------------------------------------------------------------------------------------

QString BaresipPeer::SipMessage::header(const QString &name) const
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Only the first colon splits the line, so "From: <sip:a@b>" gives "<sip:a@b>" with its
        // inner colon kept. Trimming also drops the carriage return of a SIP line end.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

BaresipPeer::~BaresipPeer()
{
    stop();
}

// Goes through four stages: files, process, control connection, registration. It returns true only
// when every given line has registered, so a test can place calls right away. Failures after the
// launch add the end of baresip's output to `error`.
bool BaresipPeer::start(const QList<Line> &lines, quint16 registrarPort, QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // baresip listens on the SIP port for UDP and TCP and on the next one for TLS.
    const quint16 sipPort = freeLoopbackPort(1);
    const quint16 controlPort = freeLoopbackPort();
    if (!sipPort || !controlPort) {
        *error = QStringLiteral("no free port");
        return false;
    }
    // The sndfile part is added only when recording was asked for. Its snd_path is the folder
    // lastReceivedSound() searches, so the two must stay the same.
    const QByteArray config = QStringLiteral(
                                  "poll_method\tepoll\n"
                                  "sip_listen\t127.0.0.1:%1\n"
                                  "net_interface\t127.0.0.1\n"
                                  "call_local_timeout\t600\n"
                                  "call_max_calls\t4\n"
                                  "module_path\t/usr/lib/baresip/modules\n"
                                  "module\topus.so\n"
                                  "module\tg711.so\n"
                                  "module\tausine.so\n"
                                  "module\taufile.so\n"
                                  "module\talsa.so\n"
                                  "module\taccount.so\n"
                                  "module\tctrl_tcp.so\n"
                                  "module_app\tmenu.so\n"
                                  "audio_source\tausine,440\n"
                                  "audio_player\talsa,null\n"
                                  "audio_alert\talsa,null\n"
                                  "ctrl_tcp_listen\t127.0.0.1:%2\n")
                                  .arg(sipPort)
                                  .arg(controlPort)
                                  .toUtf8()
                              + (m_recording ? "module\tsndfile.so\nsnd_path\t" + m_dir.filePath(QStringLiteral("sound")).toUtf8() + '\n'
                                             : QByteArray());
    QDir().mkpath(m_dir.filePath(QStringLiteral("sound")));
    QByteArray account;
    // One account per line, in the order given. Placeholders %6 to %8 follow regint directly, so
    // each optional part brings its own semicolon: a line that only answers by itself ends in
    // "regint=300;answermode=auto".
    for (const Line &line : lines)
        account += QStringLiteral("\"%1\" <sip:%2@%3>;auth_pass=%4;outbound=\"sip:127.0.0.1:%5;transport=udp\";regint=300%6%7%8\n")
                       .arg(line.displayName, line.user, KamailioServer::domain(), line.password)
                       .arg(registrarPort)
                       .arg(line.answersByItself ? QStringLiteral(";answermode=auto") : QString(),
                            line.codecs.isEmpty() ? QString() : QStringLiteral(";audio_codecs=") + line.codecs,
                            line.source.isEmpty() ? QString() : QStringLiteral(";audio_source=") + line.source)
                       .toUtf8();
    if (!writeFile(m_dir.filePath(QStringLiteral("config")), config)
        || !writeFile(m_dir.filePath(QStringLiteral("accounts")), account)
        || !writeFile(m_dir.filePath(QStringLiteral("contacts")), QByteArray())) {
        *error = QStringLiteral("could not write baresip's configuration");
        return false;
    }
    // Connected before the launch, so that the first output is already collected when it comes.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &BaresipPeer::readOutput);
    connect(&m_control, &QTcpSocket::readyRead, this, &BaresipPeer::readControl);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(m_dir.path());
    // Line-buffered, so its SIP trace arrives as it happens.
    m_process.start(QStringLiteral("stdbuf"), {QStringLiteral("-oL"), QStringLiteral("baresip"), QStringLiteral("-f"),
                                               m_dir.path(), QStringLiteral("-s")});
    if (!m_process.waitForStarted(20000)) {
        *error = QStringLiteral("baresip did not start: ") + m_process.errorString();
        return false;
    }
    const bool connected = QTest::qWaitFor(
        [&] {
            // Ends the wait early when baresip has exited. The check after the wait tells this
            // from a real connection.
            if (m_process.state() != QProcess::Running)
                return true;
            if (m_control.state() == QAbstractSocket::ConnectedState)
                return true;
            // Until baresip listens, an attempt is refused and the socket falls back to this
            // state, so the next poll connects again. An attempt still under way is left alone.
            if (m_control.state() == QAbstractSocket::UnconnectedState)
                m_control.connectToHost(QHostAddress::LocalHost, controlPort);
            m_control.waitForConnected(200);
            return m_control.state() == QAbstractSocket::ConnectedState;
        },
        10000);
    if (!connected || m_process.state() != QProcess::Running) {
        *error = QStringLiteral("baresip's control port did not open: ") + m_output.right(2000);
        return false;
    }
    // Counted from baresip's own output, not from the control port's events: a line may
    // register before the control connection is up, and its event is then never sent.
    static const QRegularExpression registeredLine(QStringLiteral("(?:^|\\s)([^\\s@]+)@\\S+: \\{\\d+/\\w+/v\\d\\} 2\\d\\d "),
                                                   QRegularExpression::MultilineOption);
    // A printed "alice@localhost: {0/UDP/v4} 200 OK" yields "alice", and any 2xx code counts. Each
    // poll scans the whole output again, so a line that arrived in pieces is found once complete,
    // and the set absorbs repeated registrations.
    const bool registered = QTest::qWaitFor(
        [&] {
            QSet<QString> users;
            for (auto it = registeredLine.globalMatch(m_output); it.hasNext();)
                users.insert(it.next().captured(1));
            for (const Line &line : lines)
                if (!users.contains(line.user))
                    return false;
            return true;
        },
        20000);
    if (!registered) {
        *error = QStringLiteral("baresip did not register: ") + m_output.right(3000);
        return false;
    }
    return true;
}

// Calling it again is harmless: the destructor's call after an explicit stop returns at once.
// baresip gets five seconds to end by itself before it is killed.
void BaresipPeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Its whole output kept where asked (for a failure to be read at leisure).
    if (const QString keep = qEnvironmentVariable("KT_BARESIP_OUTPUT"); !keep.isEmpty())
        writeFile(keep, m_output.toUtf8());
    // Drops the connection immediately, along with anything not yet sent.
    m_control.abort();
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

// Sends one command and waits for the response carrying the same token. Tokens count up, so a late
// answer to an earlier command that timed out is never taken for this one's.
QJsonObject BaresipPeer::command(const QString &name, const QString &params, int timeoutMs)
{
    const QString token = QString::number(++m_token);
    const QByteArray body =
        QJsonDocument(QJsonObject{{"command", name}, {"params", params}, {"token", token}}).toJson(QJsonDocument::Compact);
    // A netstring is the length in bytes, a colon, the body and a comma. "hangup" with empty
    // params and token 1 makes a body of 44 bytes, sent as "44:{...},".
    m_control.write(QByteArray::number(body.size()) + ':' + body + ',');
    m_control.flush();
    QJsonObject found;
    // No answer in time leaves `found` empty, which the caller sees.
    (void)QTest::qWaitFor(
        [&] {
            // readControl() fills this list while the wait runs the event loop, so a blocking wait
            // here would not see the answer.
            for (const QJsonObject &response : std::as_const(m_responses))
                if (response.value(QStringLiteral("token")).toString() == token)
                    found = response;
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

// Takes the buffer apart into frames. TCP may deliver half a frame or several at once, so the loop
// handles all complete ones and leaves the rest for the next readyRead.
void BaresipPeer::readControl()
{
    m_controlBuffer += m_control.readAll();
    for (;;) {
        const qsizetype colon = m_controlBuffer.indexOf(':');
        if (colon <= 0)
            return;
        bool ok = false;
        const qsizetype length = m_controlBuffer.left(colon).toLongLong(&ok);
        // A prefix that is not a number means the frame borders are lost, so everything buffered
        // is dropped.
        if (!ok) {
            m_controlBuffer.clear();
            return;
        }
        // For "5:hello," the colon is at 1 and the length is 5, so 1 + 1 + 5 + 1 = 8 bytes must be
        // there. The same sum is removed below, comma included.
        if (m_controlBuffer.size() < colon + 1 + length + 1)
            return;
        // Text that does not parse gives an empty object, which is neither event nor response and
        // so is skipped.
        const QJsonObject object = QJsonDocument::fromJson(m_controlBuffer.mid(colon + 1, length)).object();
        m_controlBuffer.remove(0, colon + 1 + length + 1);
        if (object.value(QStringLiteral("event")).toBool())
            m_events.append(object);
        else if (object.value(QStringLiteral("response")).toBool())
            m_responses.append(object);
    }
}

// The text only grows: both the registration check and messages() read it from its beginning.
void BaresipPeer::readOutput()
{
    m_output += QString::fromUtf8(m_process.readAllStandardOutput());
}

// To find only what follows an action, take eventCount() before it and pass that as `from`. A
// negative index counts as 0.
QJsonObject BaresipPeer::event(const QString &type, int from) const
{
    for (int i = qMax(0, from); i < m_events.size(); ++i)
        if (m_events.at(i).value(QStringLiteral("type")).toString() == type)
            return m_events.at(i);
    return {};
}

// Looks at the stored events first, so one that arrived before this call also counts if its index
// is `from` or higher.
bool BaresipPeer::waitForEvent(const QString &type, int from, int timeoutMs)
{
    return QTest::qWaitFor([&] { return !event(type, from).isEmpty(); }, timeoutMs);
}

QStringList BaresipPeer::eventTypes(int from) const
{
    QStringList types;
    for (int i = qMax(0, from); i < m_events.size(); ++i)
        types.append(m_events.at(i).value(QStringLiteral("type")).toString());
    return types;
}

// Parses the whole trace anew at each call. The shortest match up to the colour reset keeps
// neighbouring messages apart, and a message whose reset has not arrived yet is left out until a
// later call.
QList<BaresipPeer::SipMessage> BaresipPeer::messages() const
{
    // Each message of the trace: "#", then "UDP <from> -> <to>", the message, and a colour reset.
    static const QRegularExpression block(QStringLiteral("#\\n(UDP|TCP|TLS) (\\S+) -> (\\S+)\\n(.*?)\\x1b\\[;m"),
                                          QRegularExpression::DotMatchesEverythingOption);
    // The pattern expects bare newlines, so carriage returns are removed, from a copy that leaves
    // m_output as it came.
    QString text = m_output;
    text.remove(QLatin1Char('\r'));
    QList<SipMessage> out;
    // baresip's own address is the source of the first message it sent (its first REGISTER).
    QString self;
    for (auto it = block.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        SipMessage message;
        message.text = m.captured(4).trimmed();
        if (self.isEmpty() && message.firstLine().startsWith(QLatin1String("REGISTER ")))
            self = m.captured(2);
        message.sent = m.captured(2) == self;
        out.append(message);
    }
    return out;
}

QList<BaresipPeer::SipMessage> BaresipPeer::messagesStartingWith(const QString &firstLine, bool sentByBaresip) const
{
    QList<SipMessage> out;
    for (const SipMessage &message : messages())
        if (message.sent == sentByBaresip && message.firstLine().startsWith(firstLine))
            out.append(message);
    return out;
}

// A status line does not name its request, so the method is taken from CSeq: "2 NOTIFY" gives
// "NOTIFY". Provisional responses are included as well.
QList<BaresipPeer::SipMessage> BaresipPeer::responsesTo(const QString &method, bool sentByBaresip) const
{
    QList<SipMessage> out;
    for (const SipMessage &message : messagesStartingWith(QStringLiteral("SIP/2.0 "), sentByBaresip))
        if (message.header(QStringLiteral("CSeq")).section(QLatin1Char(' '), 1, 1) == method)
            out.append(message);
    return out;
}

// Reads the most recently modified recording by walking the chunks of the WAV file. `rate` is
// written only when a format chunk is found, so the caller should give it a starting value.
QByteArray BaresipPeer::lastReceivedSound(int *rate) const
{
    // sndfile writes each stream's decoded sound (what baresip received) to a "...-dec.wav" of
    // its own, named by the time the stream started.
    const QFileInfoList files = QDir(m_dir.filePath(QStringLiteral("sound"))).entryInfoList({QStringLiteral("*-dec.wav")}, QDir::Files, QDir::Time);
    if (files.isEmpty())
        return {};
    QFile file(files.first().filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wav = file.readAll();
    // WAV numbers are little-endian, so the bytes are taken from last to first: 80 BB 00 00
    // becomes 0xBB80, which is 48000.
    const auto word = [&wav](qsizetype at, int bytes) {
        quint32 value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | quint8(wav.at(at + i));
        return value;
    };
    int channels = 1;
    QByteArray samples;
    // The first 12 bytes are the RIFF header. After it each chunk has a four-byte name, a
    // four-byte size and then its content.
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        const qsizetype size = qsizetype(word(at + 4, 4));
        // The channel count is at offset 10 of the chunk and the rate at 12 to 15, so 16 bytes
        // must be present.
        if (id == "fmt " && at + 16 <= wav.size()) {
            channels = int(word(at + 10, 2));
            *rate = int(word(at + 12, 4));
        } else if (id == "data") {
            // Written as it comes: its length is told only once the stream ends.
            const QByteArray data = size > 0 ? wav.mid(at + 8, size) : wav.mid(at + 8);
            // Steps by whole frames of 16-bit samples and keeps the first sample of each. With two
            // channels a frame is 4 bytes, of which 2 are kept, and an incomplete frame at the end
            // is dropped.
            for (qsizetype i = 0; i + 2 * channels <= data.size(); i += 2 * channels)
                samples += data.mid(i, 2);
        }
        // A size of 0 means the data ran to the end of the file, so the step goes past the end and
        // finishes the loop.
        at += 8 + (size > 0 ? size : wav.size());
    }
    return samples;
}
