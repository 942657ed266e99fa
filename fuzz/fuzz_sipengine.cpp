// Datagrams from the registrar's address (or a stranger's) to the whole engine as the program runs
// it, in this one process: its screen and corrections, then the SIP stack's provider, transactions
// and dialogs, then liblinphone's handling of calls, with an account registered, one call up and
// one ringing. The engine's replies come to sockets of this process (the registrar's, a
// stranger's), which answer what a PBX answers (REGISTER, the ACK of each final answer to an
// INVITE; 100 to the engine's own INVITE and 487 once it gives it up, 200 with an answer to its
// re-INVITE, 202 to its REFER, 200 to the rest) and send nothing else on. After each input the
// calls are put back as they were (one up, one ringing); what the stack keeps beyond them (its
// transactions, channels, dialogs on their way out) goes on, so a fault may need the inputs
// before it (KT_FUZZ_HISTORY).
//
// An input is up to kMaxDatagrams datagrams, split at a record separator byte (0x1e); in each,
// $UP / $RING stand for the Call-ID of the call up / ringing, $UPTAG / $RINGTAG for the engine's
// tag of it, $UPFROM / $RINGFROM for the caller's, $UPBRANCH / $RINGBRANCH for its INVITE's
// branch, $ENGINE for the engine's host:port and $PBX for the sender's; a datagram that starts
// with $STRANGER is sent from 127.0.0.2 instead. The engine's last request to the PBX (but a
// CANCEL) lends $LASTVIA, $LASTFROM, $LASTTO, $LASTCALLID and $LASTCSEQ (its header values), for
// answers of the input's own. A datagram "$DO:NAME" is the user's act instead: HOLD, RESUME,
// TRANSFER (to 3003), DIAL (3003), DTMF, HANGUP (the call up), ANSWER (the one ringing); QUIET:
// the PBX answers none of the engine's requests for the rest of the input (the input may); or
// WAIT: the time a transaction takes to time out passes.
//
// KT_FUZZ_HISTORY=FOLDER: each process writes every input it runs to FOLDER/<pid> as it runs it
// (its length as 4 bytes, then the input), so that a fault that needs what came before can be
// replayed from the inputs that led to it.
#include "FuzzSupport.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipEngineSocket.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QVariantMap>

#include <bctoolbox/logging.h>
#include <linphone/logging.h>

#include <poll.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMaxDatagrams = 8;
constexpr char kSeparator = '\x1e';
// How long one datagram may keep the engine busy before the next is sent, and how long a call
// may take to be set up again.
constexpr int kSettleMs = 200;
constexpr int kSetupMs = 10000;
// How long the engine is given after a user's act (its requests go out and are answered on its
// beat, not at once).
constexpr int kActMs = 100;
// The stack's T1, short, so that what waits on a transaction's time-out (64 T1) is reached
// within an input: $DO:WAIT lets that much pass.
constexpr int kT1Ms = 50;

struct Call
{
    QByteArray callId;
    QByteArray fromTag;
    QByteArray engineTag;
    QByteArray branch; // of its INVITE
    int id = -1; // the engine's
};

struct World
{
    QCoreApplication *app = nullptr;
    SIPManager *sip = nullptr;
    QUdpSocket *pbx = nullptr;
    QUdpSocket *stranger = nullptr;
    QHostAddress engineHost;
    quint16 enginePort = 0;
    int engineSocket = -1;
    bool registered = false;
    Call up;
    Call ring;
    QList<int> offered; // engine call ids offered since last looked at
    int serial = 0;
    QByteArray last;                       // the engine's last request but a CANCEL
    QMap<QByteArray, QByteArray> dialled;  // the engine's own INVITEs ringing, by Call-ID
    bool quiet = false;                    // its requests of this input are left to the input
    FILE *history = nullptr;
};
World *w = nullptr;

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

QByteArray sdp()
{
    return "v=0\r\no=pbx 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 9 RTP/AVP 0 101\r\n"
           "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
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
QByteArray ackOf(const QByteArray &answer, const QUdpSocket &from)
{
    QByteArray via = headerLine(answer, "Via");
    if (answer.startsWith("SIP/2.0 2"))
        via = "Via: SIP/2.0/UDP 127.0.0.1:" + QByteArray::number(from.localPort()) + ";branch=z9hG4bK-ack" + QByteArray::number(++w->serial);
    const QByteArray cseq = headerLine(answer, "CSeq").mid(5).trimmed().split(' ').value(0);
    return "ACK sip:1001@" + w->engineHost.toString().toLatin1() + ':' + QByteArray::number(w->enginePort) + " SIP/2.0\r\n" + via
           + "\r\nMax-Forwards: 70\r\n" + headerLine(answer, "From") + "\r\n" + headerLine(answer, "To") + "\r\n"
           + headerLine(answer, "Call-ID") + "\r\nCSeq: " + cseq + " ACK\r\nContent-Length: 0\r\n\r\n";
}

void send(QUdpSocket *socket, const QByteArray &datagram)
{
    socket->writeDatagram(datagram, w->engineHost, w->enginePort);
}

// What came to one of the far end's sockets: answered as a PBX answers, and noted for the calls
// being set up.
void take(QUdpSocket *socket)
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        const QByteArray message = datagram.data();
        if (message.startsWith("SIP/2.0 ")) {
            const QByteArray cseq = headerLine(message, "CSeq");
            const int code = message.mid(8, 3).toInt();
            const QByteArray callId = callIdOf(message);
            for (Call *call : {&w->up, &w->ring})
                if (callId == call->callId && code > 100 && cseq.endsWith(" INVITE"))
                    call->engineTag = tagOf(headerLine(message, "To"));
            if (code >= 200 && cseq.endsWith(" INVITE"))
                socket->writeDatagram(ackOf(message, *socket), datagram.senderAddress(), quint16(datagram.senderPort()));
            continue;
        }
        const QByteArray method = message.left(message.indexOf(' '));
        if (method.isEmpty() || method == "ACK")
            continue;
        if (method == "REGISTER") {
            if (!w->enginePort) {
                const auto m = QRegularExpression(QStringLiteral("Via: SIP/2.0/UDP ([0-9.]+):(\\d+)")).match(QString::fromLatin1(message));
                w->engineHost = QHostAddress(m.captured(1));
                w->enginePort = quint16(m.captured(2).toUInt());
            }
            socket->writeDatagram(replyTo(message, 200, "OK"), datagram.senderAddress(), quint16(datagram.senderPort()));
            continue;
        }
        if (method != "CANCEL")
            w->last = message;
        if (w->quiet)
            continue;
        QByteArray reply;
        if (method == "INVITE" && tagOf(headerLine(message, "To")).isEmpty()) {
            // The engine's own call (dialled, or a transfer's) rings on until it is given up, or
            // the input answers it.
            w->dialled[callIdOf(message)] = message;
            reply = replyTo(message, 100, "Trying");
        } else if (method == "INVITE") {
            reply = replyTo(message, 200, "OK", sdp());
        } else if (method == "CANCEL") {
            socket->writeDatagram(replyTo(message, 200, "OK"), datagram.senderAddress(), quint16(datagram.senderPort()));
            reply = replyTo(w->dialled.take(callIdOf(message)), 487, "Request Terminated");
        } else {
            reply = replyTo(message, method == "REFER" ? 202 : 200, method == "REFER" ? "Accepted" : "OK");
        }
        if (!reply.isEmpty())
            socket->writeDatagram(reply, datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

bool engineQueueEmpty()
{
    if (w->engineSocket < 0)
        return true;
    pollfd fd{w->engineSocket, POLLIN, 0};
    return ::poll(&fd, 1, 0) == 0;
}

// Lets the engine work until it has read what was sent to it and done what that led to (nothing
// left in its queue or ours for a few passes), or for at most `ms`.
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    int idle = 0;
    while (idle < 3 && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const bool pending = w->pbx->hasPendingDatagrams() || w->stranger->hasPendingDatagrams();
        take(w->pbx);
        take(w->stranger);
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

// A caller's call through the PBX: rings, and is answered when `answer`.
bool offer(Call *call, bool answer)
{
    const QByteArray n = QByteArray::number(++w->serial);
    call->callId = (answer ? "up" : "ring") + n + "@127.0.0.1";
    call->fromTag = "f" + n;
    call->branch = "z9hG4bK-i" + n;
    call->engineTag.clear();
    call->id = -1;
    const QByteArray pbx = "127.0.0.1:" + QByteArray::number(w->pbx->localPort());
    // Two callers: the stack turns away a second call from the address of one it has.
    const QByteArray caller = answer ? "2002" : "2003";
    const QByteArray body = sdp();
    const QByteArray invite = "INVITE sip:1001@" + w->engineHost.toString().toLatin1() + ':' + QByteArray::number(w->enginePort)
                              + " SIP/2.0\r\nVia: SIP/2.0/UDP " + pbx + ";branch=" + call->branch + ";rport\r\nMax-Forwards: 70\r\n"
                              "From: <sip:" + caller + "@127.0.0.1>;tag=" + call->fromTag + "\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: "
                              + call->callId + "\r\nCSeq: 1 INVITE\r\nContact: <sip:" + caller + '@' + pbx
                              + ">\r\nContent-Type: application/sdp\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    w->offered.clear();
    send(w->pbx, invite);
    if (!settleUntil([&] { return !w->offered.isEmpty() && !call->engineTag.isEmpty(); }, kSetupMs))
        return false;
    call->id = w->offered.takeLast();
    if (!answer)
        return true;
    w->sip->answerCall(call->id);
    return settleUntil([&] {
        const int state = w->sip->callInfo(call->id).state;
        return state == SIPCallInfo::Connected;
    }, kSetupMs);
}

bool alive(const Call &call, int state)
{
    if (call.id < 0)
        return false;
    const SIPCallInfo info = w->sip->callInfo(call.id);
    return info.callId == call.id && (info.state == state || (state == SIPCallInfo::Connected && info.state == SIPCallInfo::OnHold));
}

// The calls as each input finds them: one up, one ringing, no other.
void restore()
{
    w->quiet = false;
    for (const SIPCallInfo &info : w->sip->calls())
        if (info.callId != w->up.id && info.callId != w->ring.id)
            w->sip->hangupCall(info.callId);
    settleUntil([] { return w->sip->callCount() <= 2; }, kSetupMs);
    // (A call dialled holds the one up.)
    if (w->sip->callInfo(w->up.id).state == SIPCallInfo::OnHold) {
        w->sip->resumeCall(w->up.id);
        settleUntil([] { return w->sip->callInfo(w->up.id).state != SIPCallInfo::OnHold; }, kSetupMs);
    }
    if (!alive(w->up, SIPCallInfo::Connected)) {
        if (w->up.id >= 0)
            w->sip->hangupCall(w->up.id);
        FuzzSupport::check(offer(&w->up, true), "the engine takes a call again after an input");
    }
    if (!alive(w->ring, SIPCallInfo::Incoming)) {
        if (w->ring.id >= 0)
            w->sip->hangupCall(w->ring.id);
        FuzzSupport::check(offer(&w->ring, false), "the engine rings again after an input");
    }
    settle(kSettleMs);
}

QByteArray filledIn(QByteArray datagram)
{
    const QByteArray pbx = "127.0.0.1:" + QByteArray::number(w->pbx->localPort());
    const auto value = [](const char *name) {
        const QByteArray line = headerLine(w->last, name);
        return line.mid(line.indexOf(':') + 1).trimmed();
    };
    return datagram.replace("$LASTVIA", value("Via"))
        .replace("$LASTFROM", value("From"))
        .replace("$LASTTO", value("To"))
        .replace("$LASTCALLID", value("Call-ID"))
        .replace("$LASTCSEQ", value("CSeq"))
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

} // namespace

// What the user does, for a datagram "$DO:NAME" (see the top of the file).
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
    else if (name.startsWith("QUIET"))
        w->quiet = true;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // KT_SIP_DEBUG (as in the SIP tests): the engine's and the stack's logs, to see what an
    // input did.
    if (!qEnvironmentVariableIsSet("KT_SIP_DEBUG")) {
        FuzzSupport::silenceLog();
        bctbx_set_log_level(nullptr, BCTBX_LOG_FATAL);
        linphone_logging_service_set_log_level(linphone_logging_service_get(), LinphoneLogLevelFatal);
    } else {
        linphone_logging_service_set_log_level(linphone_logging_service_get(), LinphoneLogLevelMessage);
    }
    w = new World;
    if (const QByteArray folder = qgetenv("KT_FUZZ_HISTORY"); !folder.isEmpty())
        w->history = std::fopen((folder + '/' + QByteArray::number(QCoreApplication::applicationPid())).constData(), "wb");
    w->app = new QCoreApplication(*argc, *argv);
    w->pbx = new QUdpSocket;
    w->stranger = new QUdpSocket;
    FuzzSupport::check(w->pbx->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0), "the registrar's socket binds");
    FuzzSupport::check(w->stranger->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0), "a stranger's socket binds");
    SIPManager::setBackendFactory([] { return new SIPLinphoneBackend; });
    SIPLinphoneBackend::setUseSoundFiles(true);
    SIPLinphoneBackend::setTransactionT1Ms(kT1Ms);
    // The call that rings must ring through the whole run.
    SIPLinphoneBackend::setIncomingRingLimitSeconds(24 * 3600);
    w->sip = SIPManager::instance();
    QObject::connect(w->sip, &SIPManager::didRegister, [] { w->registered = true; });
    QObject::connect(w->sip, &SIPManager::incomingCall, [](const SIPCallInfo &info) { w->offered << info.callId; });
    const QVariantMap sip{{QStringLiteral("dns"), QStringLiteral("127.0.0.1")},
                          {QStringLiteral("port"), int(w->pbx->localPort())},
                          {QStringLiteral("username"), QStringLiteral("1001")},
                          {QStringLiteral("passcode"), QStringLiteral("secret")},
                          {QStringLiteral("transport"), QStringLiteral("UDP")}};
    FuzzSupport::check(w->sip->addAccount({{QStringLiteral("sip"), sip},
                                           {QStringLiteral("extension"), QVariantMap{{QStringLiteral("ext"), QStringLiteral("1001")}}},
                                           {QStringLiteral("name"), QStringLiteral("Fuzz")}}),
                       "the engine starts");
    FuzzSupport::check(settleUntil([] { return w->registered && w->enginePort; }, 30000), "the engine registers");
    w->engineSocket = engineDatagramSocket(w->enginePort);
    restore();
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
    const QByteArrayList datagrams = input.split(kSeparator);
    for (qsizetype i = 0; i < datagrams.size() && i < kMaxDatagrams; ++i) {
        if (datagrams.at(i).startsWith("$DO:")) {
            act(datagrams.at(i).mid(4));
            const int ms = datagrams.at(i).startsWith("$DO:WAIT") ? 64 * kT1Ms + kActMs : kActMs;
            QElapsedTimer acting;
            acting.start();
            while (acting.elapsed() < ms)
                settle(ms);
            continue;
        }
        QByteArray datagram = filledIn(datagrams.at(i));
        QUdpSocket *from = w->pbx;
        if (datagram.startsWith("$STRANGER")) {
            datagram.remove(0, 9);
            from = w->stranger;
        }
        send(from, datagram);
        settle(kSettleMs);
    }
    restore();
    return 0;
}
