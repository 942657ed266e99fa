// Inputs from the registrar's side (or a stranger's) to the whole engine as the program runs it,
// in this one process: its screen and corrections, then the SIP stack's provider, transactions,
// dialogs and channels (datagrams and the account's TLS connection), then liblinphone's handling
// of registrations and calls and its media streams, with the account registered over TLS (the
// program's transport), one call up and one ringing. The engine's replies come to sockets of this
// process (the registrar's TLS server and datagram socket, a stranger's, each call's media), which
// answer what a PBX answers (REGISTER; the ACK of each final answer to an INVITE; 100 to the
// engine's own INVITE and 487 once it gives it up; 200 with an answer to its re-INVITE; 202 to its
// REFER; 200 to the rest) and send nothing else on.
//
// Each answer the engine gives is checked against the table of the RFCs' answers (SipAnswerTable),
// and after each input the engine must answer an OPTIONS within kRoundTripMs; no pass of its
// thread may take over kStallMs; the calls are put back as they were (one up and one ringing,
// their dialogs answering), and the account registered. What the stack keeps beyond that (its
// transactions, channels, dialogs on their way out) goes on, so a fault may need the inputs before
// it (KT_FUZZ_HISTORY). The waits of an input and of putting things back count against a budget
// under libFuzzer's time-out (run-fuzz gives 10 s).
//
// An input is up to kMaxDatagrams parts, split at a record separator byte (0x1e). In each:
// - $UP / $RING stand for the Call-ID of the call up / ringing, $UPTAG / $RINGTAG for the engine's
//   tag of it, $UPFROM / $RINGFROM for the caller's, $UPBRANCH / $RINGBRANCH for its INVITE's
//   branch, $UPCSEQ / $RINGCSEQ for the next CSeq number in that dialog (above every one sent in
//   it), $ENGINE for the engine's host:port and $PBX for the sender's;
// - the engine's last request (but a CANCEL or a PRACK, so that the INVITE they follow may still be
//   answered; a REGISTER too) lends $LASTVIA, $LASTFROM, $LASTTO,
//   $LASTCALLID, $LASTCSEQ and $LASTCONTACT (its header values), and its last REGISTER $REGVIA,
//   $REGFROM, $REGTO, $REGCALLID, $REGCSEQ and $REGCONTACT, for answers of the input's own (after
//   an act, the first request it made: the dialled call's INVITE, not the hold after it); an
//   answer goes back the way the request of its Call-ID and CSeq method came (datagram or TLS
//   connection);
// - a part that starts with $STRANGER is sent from 127.0.0.2; with $TLS, on the account's TLS
//   connection as the registrar; with $FLOOD, kFloodCopies times at once (a SIP message from the
//   registrar kServerBurst times); with $RTP / $RTCP (or
//   $RINGRTP / $RINGRTCP), the rest is a packet from that call's far end to the engine's RTP /
//   RTCP port of it (the SDP of each call names the target's own media sockets);
// - a part "$DO:NAME" is an act instead: the user's HOLD, RESUME, TRANSFER (to 3003), DIAL (3003),
//   DTMF, HANGUP (the call up), ANSWER (the one ringing); NETWORK: the network changed (the engine
//   registers again and repairs its calls); QUIET: the PBX answers none of the engine's requests
//   (REGISTER included) for the rest of the input (the input may); WAIT: the time a transaction
//   takes to time out passes.
//
// KT_FUZZ_HISTORY=FOLDER: each process writes every input it runs to FOLDER/<pid> as it runs it
// (its length as 4 bytes, then the input), so that a fault that needs what came before can be
// replayed from the inputs that led to it. KT_FUZZ_TRACE=FILE: each request sent and each answer
// and request of the engine, one line each (the tests read it). KT_FUZZ_ALL_ROWS: the table's rows
// that are off (SipAnswerTable::kRowsOffUntilFixed) are checked too. KT_FUZZ_FAULT_LOGS=FOLDER: the
// last of the stack's and Qt's log lines are written there when a fault is reported (also to
// standard error); KT_SIP_DEBUG: the whole log goes to standard error as it is made;
// KT_FUZZ_KEEP_GOING: a fault is written and the run goes on (to list the faults of a corpus).
#include "FuzzSupport.h"
#include "KTTestCertificates.h"
#include "SIPLinphoneBackend.h"
#include "SIPInboundFilter.h"
#include "SIPManager.h"
#include "SipAnswerTable.h"
#include "SipEngineSocket.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QNetworkDatagram>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QVariantMap>

#include <bctoolbox/logging.h>
#include <linphone/logging.h>

#include <poll.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

constexpr int kMaxDatagrams = 8;
constexpr char kSeparator = '\x1e';
constexpr int kFloodCopies = 1024;
constexpr int kServerBurst = 128;
// How long the screen takes a flood to last after its last drop (the program's is 10 s, during
// which it answers nothing it refuses): over before the next input.
constexpr int kFloodHoldMs = 300;
// How long one part may keep the engine busy before the next is sent.
constexpr int kSettleMs = 200;
// How long the engine is given after a user's act (its requests go out and are answered on its
// beat, not at once).
constexpr int kActMs = 100;
// The stack's T1, short, so that what waits on a transaction's time-out (64 T1) is reached
// within an input: $DO:WAIT lets that much pass.
constexpr int kT1Ms = 50;
// The waits of one input and of putting the calls back, under libFuzzer's time-out (10 s); the
// input's parts get what putting back may not need.
constexpr int kBudgetMs = 8500;
constexpr int kRestoreMs = 4000;
#ifdef KT_FUZZ_REPLAY
// The replay runs beside the whole suite, on a loaded machine: its bounds are for a deaf engine,
// not a slow one.
constexpr int kStallMs = 5000;
constexpr int kRoundTripMs = 5000;
constexpr int kStepMs = 8000;
#else
// A pass of the engine's thread (the window's, in the program) longer than this is a fault, and so
// is an OPTIONS that takes longer to be answered, or a call that takes longer to ring or connect.
constexpr int kStallMs = 1000;
constexpr int kRoundTripMs = 1000;
constexpr int kStepMs = 2000;
#endif
const QByteArray kUser = "1001";

struct Call
{
    QByteArray callId;
    QByteArray fromTag;
    QByteArray engineTag;
    QByteArray branch; // of its INVITE
    int id = -1;       // the engine's
    qint64 nextCSeq = 2;
    qint64 highestTaken = -1;
    qint64 farHighest = -1; // the highest CSeq number sent with its Call-ID
    bool answeredInEarly = false;
    QUdpSocket *rtp = nullptr; // its far end's media
    QUdpSocket *rtcp = nullptr;
    QHostAddress engineMedia;
    quint16 engineRtp = 0;
    quint16 engineRtcp = 0;
};

// Where an answer of the PBX goes: back on the datagram socket to the sender, or on a connection.
struct Peer
{
    QUdpSocket *udp = nullptr;
    QHostAddress address;
    quint16 port = 0;
    QPointer<QSslSocket> tls;
    void send(const QByteArray &bytes) const
    {
        if (tls)
            tls->write(bytes);
        else if (udp)
            udp->writeDatagram(bytes, address, port);
    }
};

// A request sent to the engine, judged once the input is over.
struct Sent
{
    QByteArray request;
    SipAnswerTable::Context context;
    QPointer<QSslSocket> stream; // the connection it went on, if any
    qsizetype answersBefore = 0;  // the engine's answers of the input before it was sent
    quint64 closedBefore = 0;     // the streams the screen had closed before it was sent
    bool whole = false;           // on a stream, whole messages from a message's boundary
    QByteArray key;               // its top branch and method
};

class TlsRegistrar;

struct World
{
    QCoreApplication *app = nullptr;
    SIPManager *sip = nullptr;
    SIPLinphoneBackend *backend = nullptr;
    QUdpSocket *pbx = nullptr;
    QUdpSocket *stranger = nullptr;
    TlsRegistrar *registrar = nullptr;
    QPointer<QSslSocket> accountTls; // the connection the account's last REGISTER came on
    // What the target wrote on each connection since the last end of a message it can tell, and
    // whether it can tell it no longer (a Content-Length it cannot read).
    QMap<QSslSocket *, QByteArray> unframed;
    QSet<QSslSocket *> unframeable;
    QTemporaryDir *certificates = nullptr;
    QHostAddress engineHost{QStringLiteral("127.0.0.1")};
    quint16 enginePort = 0;
    int engineSocket = -1;
    bool registered = false;
    Call up;
    Call ring;
    QList<int> offered; // engine call ids offered since last looked at
    int serial = 0;
    QByteArray last;                      // the engine's last request but a CANCEL or a PRACK
    Peer lastFrom;                        // where it came from
    QByteArray lastRegister;              // its last REGISTER, while unanswered
    Peer lastRegisterFrom;
    QByteArray lentRegister;              // its last REGISTER, for $REG…
    QMap<QByteArray, Peer> ways;          // how its requests came, by Call-ID
    QMap<QByteArray, QByteArray> dialled; // the engine's own INVITEs ringing, by Call-ID
    QMap<QByteArray, Peer> dialledFrom;
    bool quiet = false;                   // its requests of this input are left to the input
    bool flooded = false;                 // a part of this input was a flood
    bool actWaiting = false;              // an act's first request has not come yet
    QByteArray actRequest;                // it, once it came
    Peer actFrom;
    QList<QByteArray> answers;            // the engine's answers during this input
    QList<Sent> sent;
    QMap<QByteArray, QMap<QByteArray, QByteArray>> challenged;
    QSet<QByteArray> branches; // of the requests sent, with their methods
    QSet<QByteArray> rowsOff = SipAnswerTable::kRowsOffUntilFixed;
    QStringList faults;
    QElapsedTimer inputClock;
    int budgetMs = kBudgetMs;
    bool checkStalls = false;
    FILE *history = nullptr;
    FILE *trace = nullptr;
};
World *w = nullptr;

// The last of the stack's and Qt's log lines, for the report of a fault.
QByteArray g_log;
constexpr qsizetype kLogKeep = 256 * 1024;
bool g_logToStderr = false;
// Whether the screen takes datagrams to come in a flood, as it says in its log (it answers nothing
// it refuses then, and its kernel filter drops what it would refuse).
std::atomic<bool> g_flooding{false};

// (Written from the media threads too.)
std::mutex g_logLock;

void keepLog(const QByteArray &line)
{
    const std::lock_guard<std::mutex> lock(g_logLock);
    if (g_logToStderr) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        return;
    }
    g_log += line;
    if (g_log.size() > 2 * kLogKeep)
        g_log.remove(0, g_log.size() - kLogKeep);
}

void keepStackLog(const char *domain, BctbxLogLevel, const char *format, va_list args)
{
    char line[2048];
    std::vsnprintf(line, sizeof(line), format, args);
    keepLog(QByteArray(domain ? domain : "") + ": " + line + '\n');
}

QByteArray g_fault;

void dumpLog()
{
    if (g_log.isEmpty())
        return;
    const QByteArray tail = g_log.right(kLogKeep) + g_fault;
    std::fprintf(stderr, "---- the stack's and Qt's last log lines ----\n");
    std::fwrite(tail.constData(), 1, size_t(tail.size()), stderr);
    std::fprintf(stderr, "---- end of the log ----\n");
    if (const QByteArray folder = qgetenv("KT_FUZZ_FAULT_LOGS"); !folder.isEmpty()) {
        QFile file(QString::fromLocal8Bit(folder) + QStringLiteral("/fault-%1.log").arg(QCoreApplication::applicationPid()));
        if (file.open(QIODevice::WriteOnly))
            file.write(tail);
    }
}

void fault(const QString &what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", qPrintable(what));
    g_fault = "fuzz check failed: " + what.toUtf8() + '\n';
    if (w && w->trace)
        std::fprintf(w->trace, "fault %s\n", qPrintable(what)), std::fflush(w->trace);
    // (KT_FUZZ_KEEP_GOING: each fault is written and the run goes on, to see them all.)
    if (qEnvironmentVariableIsSet("KT_FUZZ_KEEP_GOING")) {
        if (w)
            w->faults.clear();
        return;
    }
    dumpLog();
    std::abort();
}

void check(bool condition, const QString &what)
{
    if (!condition)
        fault(what);
}

// "<kind>[ tls] <first line> | <Call-ID> | <CSeq>[ | signed]": a message sent or taken.
void traceLine(const char *kind, const QByteArray &message, bool overTls)
{
    if (!w->trace)
        return;
    const QByteArray first = message.left(message.indexOf('\r'));
    const SipAnswerTable::Message m = SipAnswerTable::Message::read(message);
    const bool signed_ = !m.value("Authorization").isEmpty() || !m.value("Proxy-Authorization").isEmpty();
    std::fprintf(w->trace, "%s%s %s | %s | %s%s\n", kind, overTls ? " tls" : "", first.constData(), m.value("Call-ID", "i").constData(),
                 m.value("CSeq").constData(), signed_ ? " | signed" : "");
    std::fflush(w->trace);
}

void traceText(const QByteArray &text)
{
    if (w->trace)
        std::fprintf(w->trace, "%s\n", text.constData()), std::fflush(w->trace);
}

QByteArray headerLine(const QByteArray &message, const char *name)
{
    const auto m = QRegularExpression(QStringLiteral("\r\n(%1:[^\r]*)").arg(QLatin1String(name)), QRegularExpression::CaseInsensitiveOption)
                       .match(QString::fromLatin1(message));
    return m.captured(1).toLatin1();
}

QByteArray viaLines(const QByteArray &message)
{
    QByteArray out;
    const QByteArray head = message.left(message.indexOf("\r\n\r\n"));
    for (const QByteArray &line : head.split('\n'))
        if (line.toLower().startsWith("via:") || line.toLower().startsWith("v:"))
            out += line.trimmed() + "\r\n";
    return out;
}

QByteArray tagOf(const QByteArray &line)
{
    const auto m = QRegularExpression(QStringLiteral(";tag=([^;>\\s]+)")).match(QString::fromLatin1(line));
    return m.captured(1).toLatin1();
}

QByteArray callIdOf(const QByteArray &message)
{
    return headerLine(message, "Call-ID").mid(8).trimmed();
}

int remainingMs()
{
    return int(w->budgetMs - w->inputClock.elapsed());
}

// An offer naming the call's own media sockets.
QByteArray sdp(const Call *call)
{
    const QByteArray port = call && call->rtp ? QByteArray::number(call->rtp->localPort()) : QByteArray("9");
    return "v=0\r\no=pbx 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + port + " RTP/AVP 0 101\r\n"
           "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
           + (call && call->rtcp ? "a=rtcp:" + QByteArray::number(call->rtcp->localPort()) + "\r\n" : QByteArray());
}

Call *callOf(const QByteArray &callId)
{
    if (!callId.isEmpty() && callId == w->up.callId)
        return &w->up;
    if (!callId.isEmpty() && callId == w->ring.callId)
        return &w->ring;
    return nullptr;
}

// The PBX's answer to a request of the engine.
QByteArray replyTo(const QByteArray &request, int code, const char *reason, const QByteArray &sdpBody = {})
{
    if (request.isEmpty())
        return {};
    QByteArray to = headerLine(request, "To");
    if (tagOf(to).isEmpty())
        to += ";tag=pbx" + QByteArray::number(++w->serial);
    QByteArray reply = "SIP/2.0 " + QByteArray::number(code) + ' ' + reason + "\r\n" + viaLines(request) + headerLine(request, "From")
                       + "\r\n" + to + "\r\n" + headerLine(request, "Call-ID") + "\r\n" + headerLine(request, "CSeq") + "\r\n";
    if (request.startsWith("REGISTER "))
        reply += headerLine(request, "Contact") + "\r\nExpires: 3600\r\n";
    if (!sdpBody.isEmpty())
        reply += "Contact: <sip:2002@127.0.0.1:" + QByteArray::number(w->pbx->localPort()) + ">\r\nContent-Type: application/sdp\r\n";
    return reply + "Content-Length: " + QByteArray::number(sdpBody.size()) + "\r\n\r\n" + sdpBody;
}

// The ACK of the engine's final answer to an INVITE: in its transaction for a refusal, in a
// transaction of its own for a 2xx (RFC 3261 17.1.1.3, 13.2.2.4).
QByteArray ackOf(const QByteArray &answer, const Peer &from)
{
    QByteArray via = headerLine(answer, "Via");
    if (answer.startsWith("SIP/2.0 2"))
        via = "Via: SIP/2.0/" + QByteArray(from.tls ? "TLS" : "UDP") + " 127.0.0.1:"
              + QByteArray::number(from.tls ? from.tls->localPort() : from.udp->localPort()) + ";branch=z9hG4bK-ack" + QByteArray::number(++w->serial);
    const QByteArray cseq = headerLine(answer, "CSeq").mid(5).trimmed().split(' ').value(0);
    return "ACK sip:1001@" + w->engineHost.toString().toLatin1() + ':' + QByteArray::number(w->enginePort) + " SIP/2.0\r\n" + via
           + "\r\nMax-Forwards: 70\r\n" + headerLine(answer, "From") + "\r\n" + headerLine(answer, "To") + "\r\n"
           + headerLine(answer, "Call-ID") + "\r\nCSeq: " + cseq + " ACK\r\nContent-Length: 0\r\n\r\n";
}

// The engine's media address of a call, from an SDP of its.
void learnMedia(const QByteArray &message)
{
    Call *call = callOf(callIdOf(message));
    const qsizetype body = message.indexOf("\r\n\r\n");
    if (!call || body < 0)
        return;
    const QString sdpText = QString::fromLatin1(message.mid(body + 4));
    const auto audio = QRegularExpression(QStringLiteral("(?m)^m=audio (\\d+) ")).match(sdpText);
    if (!audio.hasMatch() || audio.captured(1).toUInt() == 0)
        return;
    const auto host = QRegularExpression(QStringLiteral("(?m)^c=IN IP4 ([0-9.]+)")).match(sdpText);
    const auto rtcp = QRegularExpression(QStringLiteral("(?m)^a=rtcp:(\\d+)")).match(sdpText);
    call->engineMedia = QHostAddress(host.hasMatch() ? host.captured(1) : QStringLiteral("127.0.0.1"));
    call->engineRtp = quint16(audio.captured(1).toUInt());
    call->engineRtcp = quint16(rtcp.hasMatch() ? rtcp.captured(1).toUInt() : call->engineRtp + 1u);
}

SipAnswerTable::Context context(bool overStream);

// A message the engine sent to the far end: answered as a PBX answers, and noted for the calls
// being set up and for the input's answers.
void handle(const QByteArray &message, const Peer &from)
{
    learnMedia(message);
    const QStringList own = SipAnswerTable::judgeOwn(message, context(from.tls != nullptr), w->rowsOff);
    if (!own.isEmpty() && w->checkStalls)
        w->faults << own;
    if (message.startsWith("SIP/2.0 ")) {
        traceLine("answer", message, from.tls != nullptr);
        const QByteArray cseq = headerLine(message, "CSeq");
        const int code = message.mid(8, 3).toInt();
        const SipAnswerTable::Message read = SipAnswerTable::Message::read(message);
        // The engine's tag of a call is the one its answers to that call's own INVITE carry, not
        // those of its answers to other requests naming the Call-ID (a 482 to a new INVITE).
        for (Call *call : {&w->up, &w->ring})
            if (callIdOf(message) == call->callId && code > 100 && code < 300 && cseq.endsWith(" INVITE") && read.topBranch() == call->branch)
                call->engineTag = tagOf(headerLine(message, "To"));
        w->answers << message;
        if (code >= 200 && cseq.endsWith(" INVITE"))
            from.send(ackOf(message, from));
        return;
    }
    const QByteArray method = message.left(message.indexOf(' '));
    if (method.isEmpty() || method == "ACK")
        return;
    traceLine("request", message, from.tls != nullptr);
    if (w->ways.size() > 256)
        w->ways.clear();
    w->ways[callIdOf(message)] = from;
    // (And by its method: the engine sends a PRACK to the far end's Contact, its INVITE through
    // the registrar.)
    w->ways[callIdOf(message) + ' ' + method] = from;
    if (method == "REGISTER" && from.tls)
        w->accountTls = from.tls;
    if (method == "REGISTER") {
        w->lastRegister = message;
        w->lastRegisterFrom = from;
        w->lentRegister = message;
    }
    if (method != "CANCEL" && method != "PRACK") {
        w->last = message;
        w->lastFrom = from;
        if (w->actWaiting) {
            w->actRequest = message;
            w->actFrom = from;
            w->actWaiting = false;
        }
    }
    if (w->quiet)
        return;
    QByteArray reply;
    if (method == "REGISTER") {
        reply = replyTo(message, 200, "OK");
        w->lastRegister.clear();
    } else if (method == "INVITE" && tagOf(headerLine(message, "To")).isEmpty()) {
        // The engine's own call (dialled, or a transfer's) rings on until it is given up, or
        // the input answers it.
        w->dialled[callIdOf(message)] = message;
        w->dialledFrom[callIdOf(message)] = from;
        reply = replyTo(message, 100, "Trying");
    } else if (method == "INVITE") {
        reply = replyTo(message, 200, "OK", sdp(callOf(callIdOf(message))));
    } else if (method == "CANCEL") {
        from.send(replyTo(message, 200, "OK"));
        reply = replyTo(w->dialled.take(callIdOf(message)), 487, "Request Terminated");
    } else {
        reply = replyTo(message, method == "REFER" ? 202 : 200, method == "REFER" ? "Accepted" : "OK");
    }
    if (!reply.isEmpty())
        from.send(reply);
}

// The registrar's TLS side: the account's connection, its messages framed as the stream carries
// them (RFC 3261 18.3) and handled as the datagrams are.
class TlsRegistrar : public QTcpServer
{
public:
    bool start(const QString &certPath, const QString &keyPath)
    {
        m_certificate = QSslCertificate::fromPath(certPath).value(0);
        QFile keyFile(keyPath);
        if (m_certificate.isNull() || !keyFile.open(QIODevice::ReadOnly))
            return false;
        m_key = QSslKey(&keyFile, QSsl::Ec);
        return !m_key.isNull() && listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }
    // The account's connection: the one its last REGISTER came on while it is open, else the
    // newest that is encrypted and open (the stack opens others for a while, to send a request).
    QSslSocket *connection() const
    {
        if (w->accountTls && w->accountTls->isEncrypted() && w->accountTls->state() == QAbstractSocket::ConnectedState)
            return w->accountTls;
        for (qsizetype i = m_clients.size() - 1; i >= 0; --i)
            if (m_clients.at(i) && m_clients.at(i)->isEncrypted() && m_clients.at(i)->state() == QAbstractSocket::ConnectedState)
                return m_clients.at(i);
        return nullptr;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *tls = new QSslSocket(this);
        if (!tls->setSocketDescriptor(descriptor)) {
            delete tls;
            return;
        }
        m_clients.append(tls);
        tls->setLocalCertificate(m_certificate);
        tls->setPrivateKey(m_key);
        tls->setPeerVerifyMode(QSslSocket::VerifyNone);
        QObject::connect(tls, &QSslSocket::readyRead, tls, [this, tls] { read(tls); });
        QObject::connect(tls, &QSslSocket::disconnected, tls, &QObject::deleteLater);
        tls->startServerEncryption();
    }

private:
    void read(QSslSocket *tls)
    {
        QByteArray &buffer = m_buffers[tls];
        buffer += tls->readAll();
        for (;;) {
            while (buffer.startsWith("\r\n"))
                buffer.remove(0, 2);
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray length = SipAnswerTable::Message::read(buffer.left(end + 4)).value("Content-Length", "l");
            const qsizetype size = end + 4 + length.toLongLong();
            if (buffer.size() < size)
                return;
            const QByteArray message = buffer.left(size);
            buffer.remove(0, size);
            Peer peer;
            peer.tls = tls;
            handle(message, peer);
        }
    }

    QSslCertificate m_certificate;
    QSslKey m_key;
    QList<QPointer<QSslSocket>> m_clients;
    QMap<QSslSocket *, QByteArray> m_buffers;
};

void takeDatagrams(QUdpSocket *socket)
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        Peer peer;
        peer.udp = socket;
        peer.address = datagram.senderAddress();
        peer.port = quint16(datagram.senderPort());
        handle(datagram.data(), peer);
    }
}

void drainMedia()
{
    for (Call *call : {&w->up, &w->ring})
        for (QUdpSocket *socket : {call->rtp, call->rtcp})
            while (socket && socket->hasPendingDatagrams())
                socket->receiveDatagram(64);
}

bool engineQueueEmpty()
{
    if (w->engineSocket < 0)
        return true;
    pollfd fd{w->engineSocket, POLLIN, 0};
    return ::poll(&fd, 1, 0) == 0;
}

void pass()
{
    QElapsedTimer pass;
    pass.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const qint64 took = pass.elapsed();
    if (w->checkStalls && took > kStallMs)
        fault(QStringLiteral("the engine held its thread for %1 ms").arg(took));
}

// Lets the engine work until it has read what was sent to it and done what that led to (nothing
// left in its queue or ours for a few passes), or for at most `ms`.
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    int idle = 0;
    while (idle < 3 && clock.elapsed() < ms) {
        pass();
        const bool pending = w->pbx->hasPendingDatagrams() || w->stranger->hasPendingDatagrams();
        takeDatagrams(w->pbx);
        takeDatagrams(w->stranger);
        drainMedia();
        if (!pending && engineQueueEmpty()) {
            ++idle;
            pollfd fds[2] = {{int(w->pbx->socketDescriptor()), POLLIN, 0}, {int(w->stranger->socketDescriptor()), POLLIN, 0}};
            ::poll(fds, 2, 1);
        } else {
            idle = 0;
        }
    }
}

template <typename Ready>
bool settleUntil(Ready ready, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > ms)
            return false;
        settle(20);
    }
    return true;
}

SipAnswerTable::Dialog dialogOf(const Call &call, bool early)
{
    SipAnswerTable::Dialog d;
    d.callId = call.callId;
    d.farTag = call.fromTag;
    d.engineTag = call.engineTag;
    d.branch = call.branch;
    const SIPCallInfo info = call.id >= 0 ? w->sip->callInfo(call.id) : SIPCallInfo();
    const bool ringing = info.callId == call.id && info.state == SIPCallInfo::Incoming;
    d.live = call.id >= 0 && info.callId == call.id
             && (ringing || info.state == SIPCallInfo::Connected || info.state == SIPCallInfo::OnHold);
    d.early = early && ringing;
    d.answeredInEarly = call.answeredInEarly;
    d.highestTaken = call.highestTaken;
    d.farHighest = call.farHighest;
    return d;
}

SipAnswerTable::Context context(bool overStream)
{
    SipAnswerTable::Context c;
    c.up = dialogOf(w->up, false);
    c.ring = dialogOf(w->ring, true);
    c.overStream = overStream;
    c.challenged = w->challenged;
    return c;
}

bool writtenWhole(QSslSocket *stream, const QByteArray &part, int copies);

// The medium a part goes on, as its prefix names it.
enum class Way { Pbx, Stranger, Tls, Rtp, Rtcp, RingRtp, RingRtcp };

void sendPart(QByteArray part)
{
    Way way = Way::Pbx;
    int copies = 1;
    bool flood = false;
    if (part.startsWith("$FLOOD")) {
        part.remove(0, 6);
        flood = true;
    }
    const std::pair<const char *, Way> prefixes[] = {{"$STRANGER", Way::Stranger}, {"$TLS", Way::Tls}, {"$RINGRTCP", Way::RingRtcp},
                                                     {"$RINGRTP", Way::RingRtp}, {"$RTCP", Way::Rtcp}, {"$RTP", Way::Rtp}};
    for (const auto &[prefix, kind] : prefixes)
        if (part.startsWith(prefix)) {
            part.remove(0, qsizetype(qstrlen(prefix)));
            way = kind;
            break;
        }
    // The screen drops a flood of junk or of a stranger's at a few microseconds each; what the
    // registrar sends is read and answered, a few a pass: a burst of it is smaller.
    w->flooded = w->flooded || flood;
    if (flood)
        copies = (way == Way::Pbx || way == Way::Tls) && (part.startsWith("SIP/2.0 ") || SipAnswerTable::Message::read(part).isRequest())
                     ? kServerBurst : kFloodCopies;
    if (way == Way::Rtp || way == Way::Rtcp || way == Way::RingRtp || way == Way::RingRtcp) {
        Call &call = way == Way::Rtp || way == Way::Rtcp ? w->up : w->ring;
        const bool rtcp = way == Way::Rtcp || way == Way::RingRtcp;
        QUdpSocket *socket = rtcp ? call.rtcp : call.rtp;
        const quint16 port = rtcp ? call.engineRtcp : call.engineRtp;
        if (!socket || !port)
            return;
        for (int i = 0; i < copies; ++i)
            socket->writeDatagram(part, call.engineMedia, port);
        // (The port is the engine's: one of this process's sockets is bound to it.)
        traceText(QByteArray(rtcp ? "rtcp " : "rtp ") + QByteArray::number(part.size()) + " bytes to the engine's port "
                  + QByteArray::number(port) + (engineDatagramSocket(port) >= 0 ? " (bound)" : " (not bound)"));
        return;
    }
    // An answer goes back the way the engine's request of its Call-ID came (the last request's
    // when none), whatever the part says.
    QPointer<QSslSocket> stream;
    const SipAnswerTable::Message read = SipAnswerTable::Message::read(part);
    const QByteArray callId = read.value("Call-ID", "i");
    const QByteArray cseqMethod = read.value("CSeq").mid(read.value("CSeq").lastIndexOf(' ') + 1);
    const Peer answerWay = w->ways.value(callId + ' ' + cseqMethod, w->ways.value(callId, w->lastFrom));
    if (way == Way::Tls || (way == Way::Pbx && part.startsWith("SIP/2.0 ") && answerWay.tls))
        stream = w->registrar->connection();
    if (part.startsWith("SIP/2.0 ")) {
        traceLine("sent", part, stream != nullptr);
        // A challenge of the far end's: the algorithm its signed requests must use in each realm
        // (none known of one this reading is not sure of).
        const SipAnswerTable::Message m = SipAnswerTable::Message::read(part);
        if (!m.values("WWW-Authenticate").isEmpty() || !m.values("Proxy-Authenticate").isEmpty()) {
            bool readable = false;
            const QMap<QByteArray, QByteArray> asked = SipAnswerTable::challengesOf(m, &readable);
            if (readable)
                w->challenged[m.value("Call-ID", "i")] = asked;
            else
                w->challenged.remove(m.value("Call-ID", "i"));
        }
    } else {
        Sent sent;
        sent.request = part;
        sent.context = context(stream != nullptr);
        // A request with the branch and method of one sent before is that one again (RFC 3261
        // 17.2.3): the stack answers it as it answered the first.
        const SipAnswerTable::Message m = SipAnswerTable::Message::read(part);
        const QByteArray key = m.topBranch() + ' ' + m.method();
        sent.context.retransmission = !m.topBranch().isEmpty() && w->branches.contains(key);
        sent.answersBefore = w->answers.size();
        sent.key = m.topBranch().isEmpty() ? QByteArray() : key;
        if (w->branches.size() > 65536)
            w->branches.clear();
        w->branches.insert(key);
        sent.stream = stream;
        sent.closedBefore = w->backend->closedStreams();
        w->sent << sent;
        traceLine("sent", part, stream != nullptr);
        // The caller's requests in the early dialog that the stack answers.
        if ((m.method() == "UPDATE" || m.method() == "PRACK") && m.value("Call-ID", "i") == w->ring.callId)
            w->ring.answeredInEarly = true;
        const auto number = QRegularExpression(QStringLiteral("^(\\d{1,12})\\s")).match(QString::fromLatin1(m.value("CSeq")));
        if (Call *call = callOf(m.value("Call-ID", "i")); call && number.hasMatch())
            call->farHighest = qMax(call->farHighest, number.captured(1).toLongLong());
    }
    // (What the stream holds after an answer of the input's counts too.)
    const bool whole = stream && writtenWhole(stream, part, copies);
    if (stream && !part.startsWith("SIP/2.0 ") && !w->sent.isEmpty() && w->sent.last().request == part)
        w->sent.last().whole = whole;
    for (int i = 0; i < copies; ++i) {
        if (stream)
            stream->write(part);
        else
            (way == Way::Stranger ? w->stranger : w->pbx)->writeDatagram(part, w->engineHost, w->enginePort);
    }
}

// Whether `copies` of `part`, written on the connection, are whole messages from the end of the
// last one (RFC 3261 18.3: the headers' end, then the body Content-Length gives); what remains of
// them is kept for the next part.
bool writtenWhole(QSslSocket *stream, const QByteArray &part, int copies)
{
    QByteArray &pending = w->unframed[stream];
    const bool fromBoundary = pending.isEmpty() && !w->unframeable.contains(stream);
    for (int i = 0; i < copies; ++i)
        pending += part;
    for (;;) {
        while (pending.startsWith("\r\n"))
            pending.remove(0, 2);
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        const QByteArrayList lengths = SipAnswerTable::Message::read(pending.left(end + 4)).values("Content-Length", "l");
        // (A header block of other line ends or control bytes is one the screen may not frame.)
        const QByteArray head = pending.left(end);
        const bool text = head.count('\r') == head.count("\r\n") && head.count('\n') == head.count("\r\n")
                          && std::none_of(head.begin(), head.end(), [](char ch) { return (uchar(ch) < 0x20 && ch != '\t' && ch != '\r' && ch != '\n') || ch == 0x7f; });
        // (Nor one with a header line that is neither a name and a colon nor the line before's
        // continuation, RFC 3261 7.3.1; or a start line of neither a request nor a status, 7.1, 7.2.)
        const QByteArrayList lines = head.split('\n');
        static const QRegularExpression startLine(QStringLiteral("^(?:[A-Za-z0-9.!%*_+`'~-]+ [!-~]+ SIP/2\\.0|SIP/2\\.0 \\d{3} [^\r]*)\r?$"));
        static const QRegularExpression headerLine(QStringLiteral("^(?:[ \t]|[A-Za-z0-9.!%*_+`'~-]+[ \t]*:)"));
        const bool headers = startLine.match(QString::fromLatin1(lines.first())).hasMatch()
                             && std::all_of(lines.begin() + 1, lines.end(), [](const QByteArray &line) {
                                    return headerLine.match(QString::fromLatin1(line)).hasMatch();
                                });
        bool ok = lengths.size() == 1 && text && headers;
        const qlonglong length = ok ? lengths.first().toLongLong(&ok) : 0;
        if (!ok || length < 0) {
            w->unframeable.insert(stream);
            pending.clear();
            break;
        }
        if (pending.size() < end + 4 + length)
            break;
        pending.remove(0, end + 4 + length);
    }
    return fromBoundary && pending.isEmpty() && !w->unframeable.contains(stream);
}

// The highest CSeq number named in `part` for the call, so that $UPCSEQ stays above it.
void noteCSeq(const QByteArray &part)
{
    const SipAnswerTable::Message m = SipAnswerTable::Message::read(part);
    Call *call = callOf(m.value("Call-ID", "i"));
    const auto cseq = QRegularExpression(QStringLiteral("^(\\d{1,12})\\s")).match(QString::fromLatin1(m.value("CSeq")));
    if (call && cseq.hasMatch() && m.isRequest())
        call->nextCSeq = qMax(call->nextCSeq, cseq.captured(1).toLongLong() + 1);
}

QByteArray filledIn(QByteArray part)
{
    const QByteArray pbx = "127.0.0.1:" + QByteArray::number(w->pbx->localPort());
    const auto value = [](const char *name, const QByteArray &of = w->last) {
        const QByteArray line = headerLine(of, name);
        return line.mid(line.indexOf(':') + 1).trimmed();
    };
    if (part.contains("$UPCSEQ"))
        part.replace("$UPCSEQ", QByteArray::number(w->up.nextCSeq++));
    if (part.contains("$RINGCSEQ"))
        part.replace("$RINGCSEQ", QByteArray::number(w->ring.nextCSeq++));
    return part.replace("$LASTVIA", value("Via"))
        .replace("$LASTFROM", value("From"))
        .replace("$LASTTO", value("To"))
        .replace("$LASTCALLID", value("Call-ID"))
        .replace("$LASTCSEQ", value("CSeq"))
        .replace("$LASTCONTACT", value("Contact"))
        .replace("$REGVIA", value("Via", w->lentRegister))
        .replace("$REGFROM", value("From", w->lentRegister))
        .replace("$REGTO", value("To", w->lentRegister))
        .replace("$REGCALLID", value("Call-ID", w->lentRegister))
        .replace("$REGCSEQ", value("CSeq", w->lentRegister))
        .replace("$REGCONTACT", value("Contact", w->lentRegister))
        .replace("$UPTAG", w->up.engineTag)
        .replace("$RINGTAG", w->ring.engineTag)
        .replace("$UPFROM", w->up.fromTag)
        .replace("$UPBRANCH", w->up.branch)
        .replace("$RINGBRANCH", w->ring.branch)
        .replace("$RINGFROM", w->ring.fromTag)
        .replace("$UP", w->up.callId)
        .replace("$RING", w->ring.callId)
        .replace("$ENGINE", w->engineHost.toString().toLatin1() + ':' + QByteArray::number(w->enginePort))
        .replace("$PBX", pbx);
}

// The answers of the input's requests against the table, in the order they were sent.
void judgeInput()
{
    for (qsizetype i = 0; i < w->sent.size(); ++i) {
        Sent &sent = w->sent[i];
        // Its answers came after it, and before the next request of its branch and method (which
        // the stack takes for it).
        qsizetype until = w->answers.size();
        for (qsizetype j = i + 1; j < w->sent.size(); ++j)
            if (!sent.key.isEmpty() && w->sent.at(j).key == sent.key) {
                until = w->sent.at(j).answersBefore;
                break;
            }
        QList<QByteArray> mine;
        for (qsizetype k = 0; k < until; ++k)
            if (SipAnswerTable::answers(w->answers.at(k), sent.request))
                mine << w->answers.at(k);
        SipAnswerTable::Context c = sent.context;
        c.up.highestTaken = w->up.highestTaken;
        // The screen closed the connection as it read the message (the stack ends the connections
        // it opened for a request of its own once that is done, whatever came on them).
        const quint64 closedAfter = i + 1 < w->sent.size() ? w->sent.at(i + 1).closedBefore : w->backend->closedStreams();
        c.streamClosed = c.overStream && sent.whole && closedAfter > sent.closedBefore;
        w->faults << SipAnswerTable::judge(sent.request, mine, w->answers, c, w->rowsOff);
        // What the engine took in the call up's dialog raises the number the next must pass.
        const SipAnswerTable::Message m = SipAnswerTable::Message::read(sent.request);
        const auto cseq = QRegularExpression(QStringLiteral("^(\\d{1,12})\\s")).match(QString::fromLatin1(m.value("CSeq")));
        if (c.up.live && m.value("Call-ID", "i") == w->up.callId && m.tagOf("To", "t") == w->up.engineTag && cseq.hasMatch()
            && m.method() != "ACK" && m.method() != "CANCEL")
            for (const QByteArray &answer : std::as_const(mine))
                if (SipAnswerTable::Message::read(answer).code() / 100 == 2)
                    w->up.highestTaken = qMax(w->up.highestTaken, cseq.captured(1).toLongLong());
    }
    w->sent.clear();
    w->answers.clear();
    if (!w->faults.isEmpty())
        fault(QStringLiteral("the engine's answers break the table: ") + w->faults.join(QStringLiteral("; ")));
}

// A round trip: the request sent, its final answer awaited within `ms`; the answer, or none.
QByteArray roundTrip(const QByteArray &request, int ms)
{
    w->answers.clear();
    w->pbx->writeDatagram(request, w->engineHost, w->enginePort);
    QByteArray final;
    settleUntil([&] {
        for (const QByteArray &answer : std::as_const(w->answers))
            if (SipAnswerTable::answers(answer, request) && SipAnswerTable::Message::read(answer).code() >= 200)
                final = answer;
        return !final.isEmpty();
    }, ms);
    w->answers.clear();
    return final;
}

QByteArray options(const Call *call)
{
    const QByteArray n = QByteArray::number(++w->serial);
    const QByteArray pbx = "127.0.0.1:" + QByteArray::number(w->pbx->localPort());
    // (Only the call up is probed so.)
    if (call)
        w->up.farHighest = qMax(w->up.farHighest, w->up.nextCSeq);
    const QByteArray dialog = call ? "From: <sip:2002@127.0.0.1>;tag=" + call->fromTag + "\r\nTo: <sip:1001@127.0.0.1>;tag=" + call->engineTag
                                         + "\r\nCall-ID: " + call->callId + "\r\nCSeq: " + QByteArray::number(w->up.nextCSeq++) + " OPTIONS\r\n"
                                   : "From: <sip:registrar@127.0.0.1>;tag=o" + n + "\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: probe" + n
                                         + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\n";
    return "OPTIONS sip:1001@" + w->engineHost.toString().toLatin1() + ':' + QByteArray::number(w->enginePort) + " SIP/2.0\r\nVia: SIP/2.0/UDP "
           + pbx + ";branch=z9hG4bK-o" + n + ";rport\r\nMax-Forwards: 70\r\n" + dialog + "Content-Length: 0\r\n\r\n";
}

// A caller's call through the PBX: rings, and is answered when `answer`.
bool offer(Call *call, bool answer)
{
    const QByteArray n = QByteArray::number(++w->serial);
    call->callId = (answer ? "up" : "ring") + n + "@127.0.0.1";
    call->fromTag = "f" + n;
    call->branch = "z9hG4bK-i" + n;
    call->engineTag.clear();
    call->id = -1;
    call->nextCSeq = 2;
    call->highestTaken = -1;
    call->farHighest = 1;
    call->answeredInEarly = false;
    call->engineRtp = call->engineRtcp = 0;
    const QByteArray pbx = "127.0.0.1:" + QByteArray::number(w->pbx->localPort());
    // Two callers: the stack turns away a second call from the address of one it has.
    const QByteArray caller = answer ? "2002" : "2003";
    const QByteArray body = sdp(call);
    const QByteArray invite = "INVITE sip:1001@" + w->engineHost.toString().toLatin1() + ':' + QByteArray::number(w->enginePort)
                              + " SIP/2.0\r\nVia: SIP/2.0/UDP " + pbx + ";branch=" + call->branch + ";rport\r\nMax-Forwards: 70\r\n"
                              "From: <sip:" + caller + "@127.0.0.1>;tag=" + call->fromTag + "\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: "
                              + call->callId + "\r\nCSeq: 1 INVITE\r\nContact: <sip:" + caller + '@' + pbx
                              + ">\r\nContent-Type: application/sdp\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    w->offered.clear();
    w->pbx->writeDatagram(invite, w->engineHost, w->enginePort);
    if (!settleUntil([&] { return !w->offered.isEmpty() && !call->engineTag.isEmpty(); }, kStepMs))
        return false;
    call->id = w->offered.takeLast();
    if (!answer)
        return true;
    w->sip->answerCall(call->id);
    return settleUntil([&] {
        const int state = w->sip->callInfo(call->id).state;
        return state == SIPCallInfo::Connected && call->engineRtp;
    }, kStepMs);
}

bool alive(const Call &call, int state)
{
    if (call.id < 0 || call.engineTag.isEmpty())
        return false;
    const SIPCallInfo info = w->sip->callInfo(call.id);
    return info.callId == call.id && (info.state == state || (state == SIPCallInfo::Connected && info.state == SIPCallInfo::OnHold));
}

bool registeredOverTls()
{
    return w->sip->registrationState() == 2 && w->registrar->connection();
}

// The calls as each input finds them: one up and one ringing, each with its dialog answering, no
// other; the account registered on its TLS connection.
void restore()
{
    w->quiet = false;
    w->budgetMs = int(w->inputClock.elapsed()) + kRestoreMs;
    settleUntil(engineQueueEmpty, kRestoreMs / 2);
    // A connection the input left in the middle of a message (or with one the target cannot tell
    // the end of) is ended by the registrar, so that the next input starts at a message's start:
    // the engine registers again on a new one.
    if (QSslSocket *tls = w->registrar->connection(); tls && (!w->unframed.value(tls).isEmpty() || w->unframeable.contains(tls)))
        tls->abort();
    w->unframed.clear();
    w->unframeable.clear();
    if (w->flooded) {
        // The screen's flood is over (its kernel filter off, its answers back) before the next: it
        // ends kFloodHoldMs after the last drop, or after a second more while its kernel filter
        // still drops at a flood's rate, as the engine's beat finds it.
        check(settleUntil([] { return !g_flooding.load(); }, kStepMs + 1000),
              QStringLiteral("the screen's flood is over within %1 ms of its end").arg(kStepMs + 1000));
        w->flooded = false;
    }
    // A REGISTER the input left unanswered is answered now, as the registrar would.
    if (!w->lastRegister.isEmpty()) {
        w->lastRegisterFrom.send(replyTo(w->lastRegister, 200, "OK"));
        w->lastRegister.clear();
    }
    for (const SIPCallInfo &info : w->sip->calls())
        if (info.callId != w->up.id && info.callId != w->ring.id)
            w->sip->hangupCall(info.callId);
    settleUntil([] { return w->sip->callCount() <= 2; }, kStepMs);
    // (A call dialled holds the one up.)
    if (w->sip->callInfo(w->up.id).state == SIPCallInfo::OnHold) {
        w->sip->resumeCall(w->up.id);
        settleUntil([] { return w->sip->callInfo(w->up.id).state != SIPCallInfo::OnHold; }, kStepMs);
    }
    // A call whose dialog the engine no longer answers in (an input ended or confused it) is set
    // up again, as one that ended is.
    if (alive(w->up, SIPCallInfo::Connected)) {
        const QByteArray answer = roundTrip(options(&w->up), kRoundTripMs);
        if (!answer.startsWith("SIP/2.0 2")) {
            w->sip->hangupCall(w->up.id);
            settleUntil([] { return !alive(w->up, SIPCallInfo::Connected); }, kStepMs);
        }
    }
    if (!alive(w->up, SIPCallInfo::Connected)) {
        if (w->up.id >= 0)
            w->sip->hangupCall(w->up.id);
        check(offer(&w->up, true), QStringLiteral("the engine takes a call again after an input, within %1 ms a step").arg(kStepMs));
    }
    if (!alive(w->ring, SIPCallInfo::Incoming)) {
        if (w->ring.id >= 0)
            w->sip->hangupCall(w->ring.id);
        check(offer(&w->ring, false), QStringLiteral("the engine rings again after an input, within %1 ms a step").arg(kStepMs));
    }
    if (!registeredOverTls()) {
        // The engine registers again on its own once its connection is gone; a network change
        // makes it do so at once.
        if (!settleUntil(registeredOverTls, 500)) {
            w->sip->handleNetworkChange();
            check(settleUntil(registeredOverTls, kStepMs), QStringLiteral("the engine registers again after an input"));
        }
    }
    settle(kSettleMs);
    check(!roundTrip(options(nullptr), kRoundTripMs).isEmpty(), QStringLiteral("the engine answers OPTIONS within %1 ms after an input").arg(kRoundTripMs));
    w->answers.clear();
    w->challenged.clear();
    if (!w->faults.isEmpty())
        fault(QStringLiteral("the engine's own messages break the table: ") + w->faults.join(QStringLiteral("; ")));
}

// Two datagram sockets on neighbouring ports, an even one first (RTP and RTCP, RFC 3550 11).
void bindMedia(Call *call)
{
    for (int attempt = 0; attempt < 100 && !call->rtcp; ++attempt) {
        auto *rtp = new QUdpSocket;
        if (rtp->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0) && rtp->localPort() % 2 == 0) {
            auto *rtcp = new QUdpSocket;
            if (rtcp->bind(QHostAddress(QStringLiteral("127.0.0.1")), rtp->localPort() + 1)) {
                call->rtp = rtp;
                call->rtcp = rtcp;
                return;
            }
            delete rtcp;
        }
        delete rtp;
    }
}

} // namespace

// What the user does, for a part "$DO:NAME" (see the top of the file).
void act(const QByteArray &name)
{
    if (name.startsWith("HOLD"))
        w->sip->holdCall(w->up.id);
    else if (name.startsWith("RESUME"))
        w->sip->resumeCall(w->up.id);
    else if (name.startsWith("TRANSFER"))
        w->sip->transferCall(w->up.id, QStringLiteral("3003"));
    else if (name.startsWith("DIAL"))
        w->sip->makeCall(QStringLiteral("3003"));
    else if (name.startsWith("DTMF"))
        w->sip->sendDTMF(w->up.id, QStringLiteral("1#"));
    else if (name.startsWith("HANGUP"))
        w->sip->hangupCall(w->up.id);
    else if (name.startsWith("ANSWER"))
        w->sip->answerCall(w->ring.id);
    else if (name.startsWith("NETWORK"))
        w->sip->handleNetworkChange();
    else if (name.startsWith("QUIET"))
        w->quiet = true;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The log is kept for the report of a fault; KT_SIP_DEBUG (as in the SIP tests) writes it out
    // as it is made.
    g_logToStderr = qEnvironmentVariableIsSet("KT_SIP_DEBUG");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (text.startsWith(QLatin1String("[SIPManager] A flood of datagrams:")))
            g_flooding = true;
        else if (text.startsWith(QLatin1String("[SIPManager] The flood of datagrams is over")))
            g_flooding = false;
        keepLog(text.toUtf8() + '\n');
    });
    // (After liblinphone's logging service is made: it sets a handler of its own.)
    linphone_logging_service_set_log_level(linphone_logging_service_get(), LinphoneLogLevelMessage);
    bctbx_set_log_handler(keepStackLog);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(dumpLog);
    w = new World;
    if (const QByteArray folder = qgetenv("KT_FUZZ_HISTORY"); !folder.isEmpty())
        w->history = std::fopen((folder + '/' + QByteArray::number(QCoreApplication::applicationPid())).constData(), "wb");
    if (const QByteArray file = qgetenv("KT_FUZZ_TRACE"); !file.isEmpty())
        w->trace = std::fopen(file.constData(), "w");
    if (qEnvironmentVariableIsSet("KT_FUZZ_ALL_ROWS"))
        w->rowsOff.clear();
    w->app = new QCoreApplication(*argc, *argv);
    w->pbx = new QUdpSocket;
    w->stranger = new QUdpSocket;
    check(w->pbx->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0), QStringLiteral("the registrar's socket binds"));
    check(w->stranger->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0), QStringLiteral("a stranger's socket binds"));
    bindMedia(&w->up);
    bindMedia(&w->ring);
    check(w->up.rtcp && w->ring.rtcp, QStringLiteral("the calls' media sockets bind"));
    // The registrar's certificate, from a CA this process (and so the engine) trusts.
    w->certificates = new QTemporaryDir;
    KTTestCertificates certificates;
    QString error;
    check(w->certificates->isValid() && certificates.create(w->certificates->path(), {}, &error), QStringLiteral("certificates: ") + error);
    certificates.trustInThisProcess();
    w->registrar = new TlsRegistrar;
    check(w->registrar->start(certificates.certPath(), certificates.keyPath()), QStringLiteral("the registrar's TLS server listens"));
    SIPManager::setBackendFactory([] { return w->backend = new SIPLinphoneBackend; });
    SIPManager::setTimeScale(0.02);
    SIPLinphoneBackend::setUseSoundFiles(true);
    SIPLinphoneBackend::setTransactionT1Ms(kT1Ms);
    SIPLinphoneBackend::setRegisterAgainDelaysMs(100, 400);
    SIPInboundFilter::setFloodHoldMs(kFloodHoldMs);
    // The call that rings must ring through the whole run.
    SIPLinphoneBackend::setIncomingRingLimitSeconds(24 * 3600);
    w->sip = SIPManager::instance();
    QObject::connect(w->sip, &SIPManager::didRegister, [] { w->registered = true; });
    QObject::connect(w->sip, &SIPManager::incomingCall, [](const SIPCallInfo &info) { w->offered << info.callId; });
    const QVariantMap sip{{QStringLiteral("dns"), QStringLiteral("localhost")},
                          {QStringLiteral("port"), int(w->registrar->serverPort())},
                          {QStringLiteral("username"), QString::fromLatin1(kUser)},
                          {QStringLiteral("passcode"), QStringLiteral("secret")},
                          {QStringLiteral("transport"), QStringLiteral("TLS")}};
    check(w->sip->addAccount({{QStringLiteral("sip"), sip},
                              {QStringLiteral("extension"), QVariantMap{{QStringLiteral("ext"), QString::fromLatin1(kUser)}}},
                              {QStringLiteral("name"), QStringLiteral("Fuzz")}}),
          QStringLiteral("the engine starts"));
    check(settleUntil([] { return w->registered && registeredOverTls(); }, 30000), QStringLiteral("the engine registers over TLS"));
    // (The stack's core set up its own output as it was made.)
    bctbx_set_log_handler(keepStackLog);
    w->enginePort = quint16(w->backend->listeningPort(SIPTransportKind::Udp));
    check(w->enginePort != 0, QStringLiteral("the engine listens for datagrams"));
    w->engineSocket = engineDatagramSocket(w->enginePort);
    w->inputClock.start();
    restore();
    w->checkStalls = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (w->history) {
        const quint32 length = quint32(size);
        std::fwrite(&length, sizeof(length), 1, w->history);
        std::fwrite(data, 1, size, w->history);
        std::fflush(w->history);
    }
    w->inputClock.restart();
    w->budgetMs = kBudgetMs - kRestoreMs;
    static int inputs = 0;
    traceText("input " + QByteArray::number(++inputs));
    w->answers.clear();
    w->sent.clear();
    const QByteArrayList parts = input.split(kSeparator);
    for (qsizetype i = 0; i < parts.size() && i < kMaxDatagrams && remainingMs() > 0; ++i) {
        if (parts.at(i).startsWith("$DO:")) {
            const QByteArray name = parts.at(i).mid(4);
            const QByteArray lastRegister = w->lentRegister;
            const bool asks = name.startsWith("HOLD") || name.startsWith("RESUME") || name.startsWith("TRANSFER") || name.startsWith("DIAL")
                              || name.startsWith("HANGUP");
            w->actWaiting = asks;
            w->actRequest.clear();
            act(name);
            // The request an act makes has come before the next part may answer it (on a loaded
            // machine it comes later than the act's own time).
            if (name.startsWith("NETWORK"))
                settleUntil([&] { return w->lentRegister != lastRegister; }, qMin(kStepMs, remainingMs()));
            else if (asks)
                settleUntil([] { return !w->actWaiting; }, qMin(kStepMs, remainingMs()));
            const int ms = qMin(parts.at(i).startsWith("$DO:WAIT") ? 64 * kT1Ms + kActMs : kActMs, remainingMs());
            QElapsedTimer acting;
            acting.start();
            while (acting.elapsed() < ms)
                settle(int(ms - acting.elapsed()));
            // $LAST… is the act's own request (a call dialled holds the one up after it).
            w->actWaiting = false;
            if (!w->actRequest.isEmpty()) {
                w->last = w->actRequest;
                w->lastFrom = w->actFrom;
            }
            continue;
        }
        const QByteArray part = filledIn(parts.at(i));
        noteCSeq(part);
        sendPart(part);
        settle(qMin(kSettleMs, remainingMs()));
    }
    // What the input left queued at the engine is read on the input's time (a burst of requests it
    // takes is read at the stack's own pace, a few a pass).
    settleUntil(engineQueueEmpty, qMax(0, remainingMs()));
    settle(qMax(0, qMin(kSettleMs, remainingMs())));
    judgeInput();
    restore();
    return 0;
}
