/*
 * Runs the whole soak: starts the engine, plays the cases one after another and judges the engine
 * after each. run() drives the order: startEngine(), then for each index runCase(), settle() and
 * checkCase(), with passEnd() after every full pass and summary() at the end. Beside the cases a
 * timer sends OPTIONS probes from a socket of its own, and late ones are put in m_caseHangs, which
 * checkCase() turns into a fault. The engine, the peer and the generator belong to one engine
 * start and are replaced together when the engine has died.
 */
#include "SoakRun.h"

#include "SoakCalls.h"
#include "SoakContext.h"
#include "SoakRequests.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QRegularExpression>

#include <cstdio>

namespace {
constexpr int kProbeEveryMs = 500;
// A probe is sent again after 500 ms, so an engine that lost the first datagram still has half of
// this limit to answer the second.
constexpr int kProbeLimitMs = 1000;
// Gaps up to and including this length are ignored; longer ones are weighed by the CPU time the
// thread used in them.
constexpr qint64 kGapLimitMs = 100;
// The limit is 48 MiB, written in KiB because the resident size is read in that unit. It holds for
// the growth from one case's check to the next, not for the whole run.
constexpr qint64 kCaseGrowthKiB = 48 * 1024;
// Counted from the beginning of settle(), not from when the call began.
constexpr int kStuckCallMs = 45000;

// The number of the start is part of the name, so a restarted engine does not write over the log
// of the one that died, and fault() can find the right one.
QString engineLog(const QString &outDir, int start)
{
    return QStringLiteral("%1/engine-%2.log").arg(outDir).arg(start);
}

// Writes the peer's log from one position to its end. Notes take one line; a datagram gets a
// heading with its time, direction, socket and size, then its bytes. A negative start counts as
// the beginning.
void writeEntries(QFile &file, const QList<SoakPeer::Entry> &log, qsizetype from)
{
    // Indexed by the entry's socket, so the names must stay in the order of the SoakPeer::Socket
    // values.
    static const char *const kSocket[] = {"registrar", "far", "stranger"};
    for (qsizetype i = std::max<qsizetype>(0, from); i < log.size(); ++i) {
        const SoakPeer::Entry &e = log.at(i);
        if (e.direction == '#') {
            file.write(QByteArray::number(e.ms) + " ms # " + e.bytes + "\n");
            continue;
        }
        // The base64 copy keeps the exact bytes, including control characters and line ends that
        // an editor might hide or change; the plain text below it is for reading.
        file.write("\n" + QByteArray::number(e.ms) + " ms " + (e.direction == '>' ? "soak -> engine" : "engine -> soak") + " ("
                   + kSocket[e.socket] + ", " + QByteArray::number(e.bytes.size()) + " bytes, base64 "
                   + e.bytes.toBase64() + ")\n");
        file.write(e.bytes);
        if (!e.bytes.endsWith('\n'))
            file.write("\n");
        file.write("----\n");
    }
}
} // namespace

// The clock starts here, before the engine does, so the run's time limit includes the engine's
// start and warm-up.
SoakRun::SoakRun(const Options &options)
    : m_o(options), m_out(stdout)
{
    m_clock.start();
}

// Brings up a fresh peer and engine and returns true once the engine is registered and warmed up.
// It serves the first start as well as restarts, so it first clears what belonged to the old
// engine. Without a generator background() declines every request, and with port 0 probe() returns
// at once.
bool SoakRun::startEngine()
{
    // Until the new engine's first REGISTER is seen, nothing is answered in the background, and
    // the registrar's keep-alive waits (the old engine's unanswered ones are no new engine's hang).
    m_generator.reset();
    m_addresses.enginePort = 0;
    m_probes.clear();
    // A new peer counts its datagrams from the beginning, so the old count is saved first. If the
    // first peer sent 1200 and the second 300, the totals shown are 1500.
    if (m_peer)
        m_sentBefore += m_peer->sentCount();
    m_peer = std::make_unique<SoakPeer>();
    if (!m_peer->open())
        return false;
    // Both handlers capture this run and call its members, so they work with whatever generator is
    // current when a request arrives.
    m_peer->setBackground([this](const SoakPeer::Received &in) { return background(in); });
    m_peer->setDefaultHandler([this](const SoakPeer::Received &in) { return defaultAnswer(in); });
    m_engine = std::make_unique<SoakEngineProcess>();
    ++m_engineStarts;
    m_peer->note("engine start " + QByteArray::number(m_engineStarts));
    if (!m_engine->start(m_o.program, m_peer->port(SoakPeer::Registrar), engineLog(m_o.outDir, m_engineStarts), m_o.gdb))
        return false;
    // The engine's first REGISTER says where it listens.
    const auto reg = m_peer->waitFor([](const SoakPeer::Received &in) { return in.m.method() == "REGISTER"; }, 20000);
    if (!reg)
        return false;
    const auto via = QRegularExpression(QStringLiteral("SIP/2.0/UDP ([0-9.]+):(\\d+)")).match(QString::fromLatin1(reg->m.header("Via")));
    if (!via.hasMatch())
        return false;
    m_addresses.engineHost = via.captured(1).toLatin1();
    m_addresses.enginePort = quint16(via.captured(2).toUInt());
    m_addresses.registrarPort = m_peer->port(SoakPeer::Registrar);
    m_addresses.farPort = m_peer->port(SoakPeer::Far);
    // Derives a media port from the far socket's port: 51234 leaves 234, times 4 is 936, which
    // gives 40936. The result lies between 40000 and 43996, so it fits in 16 bits.
    m_addresses.mediaPort = quint16(40000 + (m_peer->port(SoakPeer::Far) % 1000) * 4);
    m_peer->setEngine(QHostAddress(via.captured(1)), m_addresses.enginePort);
    // The generator copies nothing useful before this point, as the addresses are only complete
    // now; it has to exist before the next line, which needs it to build the answer.
    m_generator = std::make_unique<SoakGenerator>(m_addresses, m_o.leftOut);
    // The REGISTER was taken by the wait above while background() still declined, so it is handed
    // over again here to get its 200. Without this the engine would have to resend it.
    background(*reg);
    // The engine may have said so already, in which case no further line would come; hence the
    // state is asked before waiting.
    if (!m_engine->registered() && !m_engine->waitForLine([](const QByteArray &l) { return l == "registered"; }, 20000))
        return false;
    m_engine->takeLines();
    warmUp();
    // Measured after the warm-up, so the memory taken by the first request and first call is not
    // held against the first case.
    m_lastRss = m_engine->rssKiB();
    m_out << "engine " << m_engineStarts << ": pid " << m_engine->pid() << ", at " << m_addresses.engineHost << ':'
          << m_addresses.enginePort << ", registered, " << m_lastRss / 1024 << " MiB\n";
    m_out.flush();
    return true;
}

// Sends one OPTIONS and plays one short call to its end, before any case runs. Failures here are
// not reported: each step simply goes no further, and settle() clears up what is left.
void SoakRun::warmUp()
{
    // The engine's first request and its first call cost it more (the stack sets itself up on the
    // first it reads, and its media on the first call): one of each before the cases, their gaps
    // said apart.
    SoakRandom r(m_o.seed);
    const QByteArray uri = "sip:1001@" + m_addresses.engineHost + ':' + QByteArray::number(m_addresses.enginePort);
    SoakMessage options = m_generator->request(r, "OPTIONS", uri, m_addresses.registrarPort);
    m_peer->send(SoakPeer::Registrar, SoakGenerator::renderPlain(options));
    m_peer->waitFor([&](const SoakPeer::Received &in) { return in.m.callId() == options.callId(); }, 5000);
    SoakContext c(r, *m_generator, *m_peer, *m_engine);
    SoakContext::Dialog d;
    SoakMessage invite = m_generator->request(r, "INVITE", uri, m_addresses.registrarPort);
    // The dialog is filled by hand from the INVITE, as no call object made it. The ACK and BYE
    // below are built from these fields, so they must match what was sent.
    d.callId = invite.callId();
    d.ourTag = invite.fromTag();
    // Takes the From without its tag, which is held on its own in ourTag: <sip:a@b>;tag=x1 becomes
    // <sip:a@b>.
    d.ourAddress = invite.header("From").left(invite.header("From").indexOf(";tag="));
    d.engineAddress = invite.header("To");
    d.ourCSeq = invite.cseq();
    d.ourContact = "<sip:warm@127.0.0.1:" + QByteArray::number(m_addresses.registrarPort) + '>';
    invite.add("Contact", d.ourContact);
    SoakContext::setBody(invite, {"application/sdp", c.bodies.sdpOffer(r, SoakBodies::Direction::SendRecv, 1, {"audio"})});
    m_peer->send(SoakPeer::Registrar, SoakGenerator::renderPlain(invite));
    // The engine's user has to pick up before a 200 can come, so the call is answered by command
    // once the engine reports it.
    if (m_engine->waitForLine([](const QByteArray &l) { return l.startsWith("incoming "); }, 5000)) {
        m_engine->command("answer " + QByteArray::number(m_engine->lastIncoming()));
        // Only a call answered with 200 is acknowledged and ended with BYE. Any other outcome is
        // left to settle().
        if (const auto ok = c.waitAnswer(invite, 5000); ok && ok->m.code() == 200) {
            c.ackTwoHundred(d, *ok, invite);
            SoakMessage bye = c.inDialog(d, "BYE");
            m_peer->send(SoakPeer::Registrar, SoakGenerator::renderPlain(bye));
            c.waitAnswer(bye, 5000);
        }
    }
    settle(-1);
    // The engine is brought up to date before its gaps are taken, and they go into a list of their
    // own, so checkCase() does not judge them as hangs of the first case.
    m_engine->sync();
    for (const SoakEngineProcess::Gap &g : m_engine->takeGaps())
        m_startGaps << g.wallMs;
}

// Answers the engine's routine REGISTERs while something else is going on. True means the request
// was dealt with; false leaves it for the waiting case or the default handler.
bool SoakRun::background(const SoakPeer::Received &in)
{
    if (!in.m.isRequest() || !m_generator)
        return false;
    const QByteArray method = in.m.method();
    // In a registration case the REGISTERs belong to SoakRequests::registration(), which may want
    // to refuse them, so they are passed over here.
    if (method == "REGISTER" && !m_registrationCase) {
        SoakMessage ok = m_generator->response(in.m, 200, "reg" + QByteArray::number(m_engineStarts));
        // The engine's binding is returned to it. An expiry it asked for is kept as it is; without
        // one, an hour is added.
        const QByteArray contact = in.m.header("Contact");
        if (!contact.isEmpty())
            ok.add("Contact", contact.contains("expires=") ? contact : contact + ";expires=3600");
        ok.add("Expires", "3600");
        m_peer->respond(in.at, in.m, SoakGenerator::renderPlain(ok));
        return true;
    }
    return false;
}

// Gives the answer for messages that no case has claimed, so the engine is not left resending
// them. It returns true on every path; responses and ACKs are taken without a reply.
bool SoakRun::defaultAnswer(const SoakPeer::Received &in)
{
    if (!in.m.isRequest())
        return true;
    const QByteArray method = in.m.method();
    if (method == "ACK")
        return true;
    int code = 200;
    SoakMessage answer;
    // Only an INVITE without a To tag starts a new call and is turned away as busy. One with a tag
    // belongs to an existing call and keeps the 200, with an SDP answer if it made an offer.
    if (method == "INVITE" && in.m.toTag().isEmpty()) {
        code = 486; // a call nobody planned for
    } else if (method == "CANCEL") {
        // Cancelling takes two answers: 200 for the CANCEL itself and 487 for the INVITE with the
        // same branch. When no such INVITE is known, the CANCEL gets 481.
        if (const auto invite = m_peer->inviteByBranch(in.m.branch())) {
            m_peer->respond(in.at, in.m, SoakGenerator::renderPlain(m_generator->response(in.m, 200, "x")));
            m_peer->respond(invite->at, invite->m, SoakGenerator::renderPlain(m_generator->response(invite->m, 487, "x")));
            return true;
        }
        code = 481;
    } else if (method == "REFER") {
        code = 202;
    } else if (method == "SUBSCRIBE") {
        code = 489;
    }
    answer = m_generator->response(in.m, code, "dflt");
    if (code == 200 && (method == "INVITE" || method == "UPDATE") && !in.m.body.isEmpty()) {
        // Seeded from the CSeq instead of the case's own stream. Requests arrive here at moments
        // set by timing, and drawing from the case's stream would make the rest of the case differ
        // from run to run.
        SoakRandom r(in.m.cseq());
        SoakBodies bodies(*m_generator);
        // The answer's direction is worked out from the offer's, so that the two fit together.
        SoakContext::setBody(answer, {"application/sdp", bodies.sdpAnswer(r, in.m.body, SoakBodies::answerTo(SoakBodies::directionOf(in.m.body)), 99)});
        answer.add("Contact", "<sip:dflt@127.0.0.1:" + QByteArray::number(m_peer->port(in.at)) + '>');
    }
    m_peer->respond(in.at, in.m, SoakGenerator::renderPlain(answer));
    return true;
}

// Looks after the probes already out, then sends a new one. The timer calls it every 500 ms, and
// checkCase() calls it once more to learn when the engine has read everything before it. Probes
// bypass the peer, so they are neither in its log nor in its count of datagrams.
void SoakRun::probe()
{
    if (!m_engine || !m_engine->running() || m_addresses.enginePort == 0)
        return;
    const qint64 now = m_clock.elapsed();
    for (Probe &p : m_probes) {
        if (p.answered)
            continue;
        // One resend with the same bytes, so a single lost datagram is not taken for a hang. The
        // time of the first send is kept, and the delay is measured from there.
        if (!p.resent && now - p.sentMs >= 500) {
            p.resent = true;
            m_probe.writeDatagram(p.bytes, QHostAddress(QString::fromLatin1(m_addresses.engineHost)), m_addresses.enginePort);
        }
        // Reported once only, but the probe stays in the list, so an answer that comes late still
        // counts towards the worst time.
        if (!p.reported && now - p.sentMs > kProbeLimitMs) {
            p.reported = true;
            ++m_probesLate;
            m_caseHangs << QStringLiteral("the registrar's OPTIONS %1 unanswered after %2 ms").arg(QString::fromLatin1(p.callId)).arg(now - p.sentMs);
        }
    }
    // Old probes go after ten seconds, and only when they have been answered or reported, so none
    // disappears without its outcome being noted.
    m_probes.removeIf([now](const Probe &p) { return (p.answered || p.reported) && now - p.sentMs > 10000; });
    static int serial = 0;
    Probe p;
    // The process number and a counter that runs on across engine restarts keep the Call-IDs
    // apart, so a late answer cannot be credited to the wrong probe.
    p.callId = "soak-probe-" + QByteArray::number(QCoreApplication::applicationPid()) + '-' + QByteArray::number(++serial);
    const QByteArray local = "127.0.0.1:" + QByteArray::number(m_probe.localPort());
    const QByteArray target = m_addresses.engineHost + ':' + QByteArray::number(m_addresses.enginePort);
    p.bytes = "OPTIONS sip:1001@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + local + ";branch=z9hG4bK-" + p.callId
              + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:registrar@" + local + ">;tag=r" + QByteArray::number(serial)
              + "\r\nTo: <sip:1001@" + target + ">\r\nCall-ID: " + p.callId + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    p.sentMs = now;
    m_probe.writeDatagram(p.bytes, QHostAddress(QString::fromLatin1(m_addresses.engineHost)), m_addresses.enginePort);
    ++m_probesSent;
    m_probes.append(p);
}

// Runs everything and returns the exit status: 2 when the probe socket or the first engine start
// fails, 1 when faults were found, 0 otherwise.
int SoakRun::run()
{
    QDir().mkpath(m_o.outDir);
    // Port 0 lets the system choose a free one; probe() reads it back to write it into its Via,
    // where the engine sends the answer.
    if (!m_probe.bind(QHostAddress::LocalHost, 0))
        return 2;
    connect(&m_probe, &QUdpSocket::readyRead, this, [this] {
        while (m_probe.hasPendingDatagrams()) {
            const QByteArray answer = m_probe.receiveDatagram().data();
            const SoakMessage m = SoakMessage::parse(answer);
            for (Probe &p : m_probes) {
                // Provisional answers do not count; the first final one settles the probe,
                // whatever its code. Later copies are ignored, so a resent probe answered twice is
                // timed by the first answer.
                if (!p.answered && m.callId() == p.callId && m.code() >= 200) {
                    p.answered = true;
                    m_worstProbeMs = std::max(m_worstProbeMs, m_clock.elapsed() - p.sentMs);
                }
            }
        }
    });
    m_out << "bench_sipsoak: seed " << m_o.seed << ", " << (m_o.only.isEmpty() ? m_o.cases : int(m_o.only.size()))
          << " cases, left out: " << (m_o.leftOut ? SoakGenerator::shapeNames(m_o.leftOut).join(u',') : QStringLiteral("nothing"))
          << ", faults to " << m_o.outDir << "\n";
    m_out.flush();
    if (!startEngine()) {
        m_out << "bench_sipsoak: the engine did not start and register\n";
        return 2;
    }
    m_probeTimer.setInterval(kProbeEveryMs);
    connect(&m_probeTimer, &QTimer::timeout, this, &SoakRun::probe);
    m_probeTimer.start();

    // A list of chosen cases replaces the full range. A case is made from the seed and its index
    // alone, so it draws the same numbers whether or not the ones before it are run.
    QList<int> indices = m_o.only;
    if (indices.isEmpty())
        for (int i = 0; i < m_o.cases; ++i)
            indices << i;
    int pass = 0;
    for (qsizetype k = 0; k < indices.size(); ++k) {
        // Both limits are tested between cases, so a case that has begun is finished. With seconds
        // at 0 there is no time limit.
        if (m_faults >= m_o.maxFaults || (m_o.seconds > 0 && m_clock.elapsed() > qint64(m_o.seconds) * 1000))
            break;
        // A dead engine is replaced before the next case, not after the last one, and the case
        // that ended it is not tried again.
        if (!m_engine->running()) {
            m_peer->note("engine restart");
            if (!startEngine()) {
                m_out << "bench_sipsoak: the engine did not start again\n";
                break;
            }
        }
        runCase(indices.at(k));
        // With a pass size of 50, passes end after the 50th and the 100th case. The size divides
        // here and so must not be 0.
        if ((k + 1) % m_o.passSize == 0)
            passEnd(++pass);
    }
    m_probeTimer.stop();
    // Measures a last pass that was not full: 120 cases with a pass size of 50 give a third pass
    // of 20. After a full pass there is nothing left to measure.
    if (m_engine->running() && m_casesRun % m_o.passSize != 0)
        passEnd(++pass);
    summary();
    m_engine->stop();
    return m_faults > 0 ? 1 : 0;
}

// Plays one case. The first number drawn decides its kind: of 100, 28 are incoming calls, 24
// outgoing calls, 26 requests outside a call, 6 subscriptions, 5 message-waiting notices, 7
// registrations and 4 known shapes. Changing a limit turns some indices into another kind, so old
// case numbers no longer replay the same thing.
void SoakRun::runCase(int index)
{
    SoakRandom r = SoakRandom::forCase(m_o.seed, quint64(index));
    // Taken before the note is written, so the case's part of the log begins with its own number.
    const qsizetype logFrom = m_peer->logSize();
    m_peer->note("case " + QByteArray::number(index));
    m_currentCase = index;
    m_caseHangs.clear();
    SoakContext context(r, *m_generator, *m_peer, *m_engine);
    SoakCalls calls(context);
    SoakRequests requests(context);
    const int pick = r.below(100);
    QString kind;
    if (pick < 28) {
        kind = QStringLiteral("incoming call");
        calls.incoming();
    } else if (pick < 52) {
        kind = QStringLiteral("outgoing call");
        calls.outgoing();
    } else if (pick < 78) {
        kind = QStringLiteral("request outside a call");
        requests.outsideDialog();
    } else if (pick < 84) {
        kind = QStringLiteral("subscription");
        requests.subscribe();
    } else if (pick < 89) {
        kind = QStringLiteral("message waiting");
        requests.messageWaiting();
    } else if (pick < 96) {
        kind = QStringLiteral("registration");
        // The flag must be down again before settle(), which may make the engine register and then
        // relies on background() to answer it.
        m_registrationCase = true;
        requests.registration();
        m_registrationCase = false;
    } else {
        kind = QStringLiteral("known shape");
        requests.knownShape();
    }
    ++m_casesRun;
    ++m_kinds[kind];
    for (const QString &u : std::as_const(context.unanswered))
        ++m_unanswered[u];
    // Settling comes before the check, so calls left over are gone, or noted as stuck, when the
    // engine is judged.
    settle(index);
    checkCase(index, kind, context.steps, logFrom);
}

// Brings the engine back to rest between cases: no calls, and registered. It waits while answering
// what the engine still sends, because a hang-up only completes when the far end replies.
void SoakRun::settle(int index)
{
    Q_UNUSED(index);
    if (!m_engine->running())
        return;
    m_peer->serviceDefaults();
    QElapsedTimer waited;
    waited.start();
    bool asked = false;
    for (;;) {
        const SoakEngineProcess::Sync s = m_engine->sync();
        if (!s.ok || s.calls == 0)
            break;
        // The hang-up is asked for once at first. After 15 seconds it is repeated on each round,
        // in case a call was not yet in a state to be ended.
        if (!asked || waited.elapsed() > 15000) {
            m_engine->command("hangup all");
            asked = true;
        }
        // After 45 seconds the wait is given up and the call recorded as a hang, so one stuck call
        // cannot stop the run.
        if (waited.elapsed() > kStuckCallMs) {
            m_caseHangs << QStringLiteral("a call the engine still shows %1 s after the case (it could not be hung up)").arg(waited.elapsed() / 1000);
            break;
        }
        // The condition is never met, so this just lets 300 ms pass while the peer goes on
        // receiving.
        m_peer->waitFor([](const SoakPeer::Received &) { return false; }, 300);
        m_peer->serviceDefaults();
    }
    // A case may have left the engine unregistered, for instance after a refusal. The next case
    // expects a registered engine, so it is made to register again.
    if (m_engine->running() && !m_engine->registered()) {
        m_engine->command("network");
        m_engine->waitForLine([](const QByteArray &l) { return l == "registered"; }, 15000);
        m_peer->serviceDefaults();
    }
}

// Judges the engine after a case, in this order: death, hangs, dropped datagrams, memory. A case
// may yield more than one fault, but a death ends the check, as there is no process left to ask.
void SoakRun::checkCase(int index, const QString &kind, const QStringList &steps, qsizetype logFrom)
{
    // Wait until the engine has read all that was sent (a probe is answered after it), then ask
    // it how its loop fared.
    if (m_engine->running()) {
        const qint64 before = m_clock.elapsed();
        probe();
        // The Call-ID is copied and the probe looked up afresh on each round, because the timer
        // may add to or trim the list during the wait.
        const QByteArray callId = m_probes.isEmpty() ? QByteArray() : m_probes.last().callId;
        while (m_engine->running() && m_clock.elapsed() - before < 5000) {
            bool answered = false;
            for (const Probe &p : std::as_const(m_probes))
                answered = answered || (p.callId == callId && p.answered);
            if (answered)
                break;
            m_engine->waitForLine([](const QByteArray &) { return false; }, 20);
        }
    }
    const SoakEngineProcess::Sync s = m_engine->running() ? m_engine->sync() : SoakEngineProcess::Sync();
    const QString what = QStringLiteral("case %1 (%2: %3)").arg(index).arg(kind, steps.join(QStringLiteral("; ")));
    QList<QByteArray> answeredByEngine, answeredByPeer;
    // The 200s are counted here and every other code in the loop after, so no answer is counted
    // twice.
    for (qsizetype i = logFrom; i < m_peer->log().size(); ++i) {
        const SoakPeer::Entry &e = m_peer->log().at(i);
        if (e.direction == '#' || !e.bytes.startsWith("SIP/2.0 200"))
            continue;
        if (e.direction == '<')
            ++m_engineAnswers[200];
        const SoakMessage m = SoakMessage::parse(e.bytes);
        if (m.cseqMethod() != "INVITE")
            continue;
        QList<QByteArray> &calls = e.direction == '<' ? answeredByEngine : answeredByPeer;
        // Calls are told apart by Call-ID, so a resent 200, or one for a later INVITE of the same
        // call, does not count as a further call.
        if (!calls.contains(m.callId()))
            calls.append(m.callId());
    }
    for (qsizetype i = logFrom; i < m_peer->log().size(); ++i) {
        const SoakPeer::Entry &e = m_peer->log().at(i);
        // The status code follows the eight characters of "SIP/2.0 ", so "SIP/2.0 486 Busy Here"
        // counts under 486. Provisional answers such as 180 are counted too.
        if (e.direction == '<' && e.bytes.startsWith("SIP/2.0 ") && !e.bytes.startsWith("SIP/2.0 200"))
            ++m_engineAnswers[e.bytes.mid(8, 3).toInt()];
    }
    m_callsAnsweredByEngine += int(answeredByEngine.size());
    m_callsAnsweredByPeer += int(answeredByPeer.size());
    if (!m_engine->running()) {
        // Half a second is left for the last output of the dead process to arrive before its end
        // is described.
        m_engine->waitForLine([](const QByteArray &) { return false; }, 500);
        fault(QStringLiteral("death"), index, what + QStringLiteral("\nthe engine ") + m_engine->deathText(), logFrom);
        return;
    }
    for (const SoakEngineProcess::Gap &g : m_engine->takeGaps()) {
        if (g.wallMs <= kGapLimitMs)
            continue;
        // A beat late while the thread did little is the machine's load, not the engine's work.
        if (g.cpuMs * 2 >= g.wallMs || g.wallMs > 500)
            m_caseHangs << QStringLiteral("the event loop away for %1 ms (%2 ms of the thread's CPU)").arg(g.wallMs).arg(g.cpuMs);
        else {
            ++m_idleGaps;
            m_longestIdleGap = std::max(m_longestIdleGap, g.wallMs);
        }
    }
    // All hangs of the case go into one fault: late probes, stuck calls and loop gaps together.
    if (!m_caseHangs.isEmpty())
        fault(QStringLiteral("hang"), index, what + u'\n' + m_caseHangs.join(u'\n'), logFrom);
    if (s.ok) {
        // (A new engine counts from nought.)
        if (m_dropEngine != m_engineStarts) {
            m_dropEngine = m_engineStarts;
            m_lastDropped = 0;
        }
        // The engine's figure is a running total, so only the difference belongs to this case: 12
        // before and 15 now means 3.
        if (s.dropped > m_lastDropped) {
            m_checkDropped += s.dropped - m_lastDropped;
            // What the engine dropped unread in this case is written out for a look (the check
            // in front of the stack may refuse something legal).
            if (m_droppedCases.size() < 20) {
                m_droppedCases << index;
                QFile file(QStringLiteral("%1/dropped-case-%2.txt").arg(m_o.outDir).arg(index));
                if (file.open(QIODevice::WriteOnly)) {
                    file.write(QStringLiteral("%1\n%2 datagrams dropped before the stack\n").arg(what).arg(s.dropped - m_lastDropped).toUtf8());
                    writeEntries(file, m_peer->log(), logFrom);
                }
            }
        }
        m_lastDropped = s.dropped;
    }
    // Compared with the size at the previous check. Growth of exactly 48 MiB still passes.
    const qint64 rss = m_engine->rssKiB();
    if (rss - m_lastRss > kCaseGrowthKiB)
        fault(QStringLiteral("memory"), index,
              what + QStringLiteral("\nthe engine grew from %1 to %2 MiB in this case").arg(m_lastRss / 1024).arg(rss / 1024), logFrom);
    // Updated even after a fault, so one jump is reported once and not again by each case that
    // follows.
    m_lastRss = rss;
    if (m_casesRun % 25 == 0) {
        m_out << "  " << m_casesRun << " cases, " << m_sentBefore + m_peer->sentCount() << " datagrams sent, engine " << rss / 1024 << " MiB, faults "
              << m_faults << ", worst OPTIONS " << m_worstProbeMs << " ms\n";
        m_out.flush();
    }
}

// The name holds the current fault count, so fault() must raise the count first. The first fault
// in case 37 gives fault-1-case-37, and fault() adds the kind.
QString SoakRun::caseFile(int index) const
{
    return QStringLiteral("%1/fault-%2-case-%3").arg(m_o.outDir).arg(m_faults).arg(index);
}

// Records one fault in a directory of its own, with the summary, the case's datagrams, all
// datagrams since the engine started and the engine's log. The run goes on afterwards, until run()
// sees that the limit is reached.
void SoakRun::fault(const QString &kind, int index, const QString &detail, qsizetype logFrom)
{
    ++m_faults;
    const QString dir = caseFile(index) + u'-' + kind;
    QDir().mkpath(dir);
    QFile summaryFile(dir + QStringLiteral("/summary.txt"));
    if (summaryFile.open(QIODevice::WriteOnly)) {
        summaryFile.write(QStringLiteral("%1\nseed %2, case %3, engine start %4\nreplay: bench_sipsoak --seed %2 --cases %3 --leave-out %5\n")
                              .arg(detail)
                              .arg(m_o.seed)
                              .arg(index)
                              .arg(m_engineStarts)
                              .arg(m_o.leftOut ? SoakGenerator::shapeNames(m_o.leftOut).join(u',') : QStringLiteral("none"))
                              .toUtf8());
    }
    QFile caseLog(dir + QStringLiteral("/case.txt"));
    if (caseLog.open(QIODevice::WriteOnly))
        writeEntries(caseLog, m_peer->log(), logFrom);
    // Every datagram since the engine started: what came before the case may be part of it.
    QFile all(dir + QStringLiteral("/since-start.txt"));
    if (all.open(QIODevice::WriteOnly))
        writeEntries(all, m_peer->log(), 0);
    // Copied as it stands now, since a living engine goes on writing to its log during later
    // cases.
    QFile::copy(engineLog(m_o.outDir, m_engineStarts), dir + QStringLiteral("/engine.log"));
    // The file is made only when the process gave output besides its protocol lines.
    if (!m_engine->otherOutput().isEmpty()) {
        QFile gdb(dir + QStringLiteral("/gdb.txt"));
        if (gdb.open(QIODevice::WriteOnly))
            gdb.write(m_engine->otherOutput());
    }
    m_out << "FAULT " << m_faults << " (" << kind << ") " << detail << "\n  written to " << dir << "\n";
    m_out.flush();
}

// Takes the engine's memory, threads and open files at the end of a pass, and looks for memory
// that keeps climbing. Slow growth stays below the limit for a single case and only shows over
// several passes.
void SoakRun::passEnd(int pass)
{
    m_passRss << m_engine->rssKiB();
    m_passThreads << m_engine->threads();
    m_passFiles << m_engine->openFiles();
    m_out << "pass " << pass << ": engine " << m_passRss.last() / 1024 << " MiB, " << m_passThreads.last() << " threads, "
          << m_passFiles.last() << " open files\n";
    m_out.flush();
    // Memory not given back: every pass since the second higher than the one before, and well
    // above where the second began.
    const qsizetype n = m_passRss.size();
    // Four passes are needed before judging, and the climb is reported once per run, since every
    // later pass would report it again.
    if (n >= 4 && !m_climbReported) {
        const bool rising = m_passRss[n - 1] > m_passRss[n - 2] && m_passRss[n - 2] > m_passRss[n - 3];
        const qint64 base = m_passRss[1];
        // The last three sizes must rise, and the rise over pass 2 must exceed 40 MiB or three
        // tenths of that pass, whichever is more. From 100 MiB the limit is 140 MiB; from 200 MiB
        // it is 260 MiB.
        if (rising && m_passRss[n - 1] - base > std::max<qint64>(40 * 1024, base * 3 / 10)) {
            m_climbReported = true;
            // No single case is to blame, so the last 200 log entries are written in place of one
            // case's part; the case number is just the last one run.
            fault(QStringLiteral("memory-climb"), m_currentCase,
                  QStringLiteral("the engine's memory climbs pass after pass: %1 MiB after pass 2, %2 MiB after pass %3")
                      .arg(base / 1024)
                      .arg(m_passRss[n - 1] / 1024)
                      .arg(pass),
                  std::max<qsizetype>(0, m_peer->logSize() - 200));
        }
    }
}

// Prints the totals of the run. Only faults decide between FAIL and CLEAN, in line with the exit
// status; missing answers, dropped datagrams and idle gaps are listed for information.
void SoakRun::summary()
{
    m_out << "\nbench_sipsoak summary (seed " << m_o.seed << "):\n"
          << "  cases " << m_casesRun << ", datagrams sent " << m_sentBefore + m_peer->sentCount() << ", engine starts " << m_engineStarts << "\n  kinds:";
    for (auto it = m_kinds.cbegin(); it != m_kinds.cend(); ++it)
        m_out << ' ' << it.key() << ' ' << it.value() << ';';
    m_out << "\n  calls answered: " << m_callsAnsweredByEngine << " by the engine's user, " << m_callsAnsweredByPeer << " by the soak's far ends";
    m_out << "\n  the engine's answers:";
    for (auto it = m_engineAnswers.cbegin(); it != m_engineAnswers.cend(); ++it)
        m_out << ' ' << it.key() << 'x' << it.value();
    m_out << "\n  no answer seen:";
    for (auto it = m_unanswered.cbegin(); it != m_unanswered.cend(); ++it)
        m_out << ' ' << it.key() << ' ' << it.value() << ';';
    m_out << "\n  datagrams the engine dropped before its stack: " << m_checkDropped << " (cases written out:";
    for (int i : std::as_const(m_droppedCases))
        m_out << ' ' << i;
    m_out << ")" << "\n  registrar OPTIONS: " << m_probesSent
          << " sent, " << m_probesLate << " unanswered within 1 s, worst " << m_worstProbeMs << " ms\n"
          << "  gaps at the engine's start (its first request and call):";
    for (qint64 g : std::as_const(m_startGaps))
        m_out << ' ' << g << " ms";
    m_out << "\n  late beats while the thread was idle (machine load): " << m_idleGaps << ", longest " << m_longestIdleGap << " ms\n"
          << "  engine memory after each pass (MiB):";
    for (qint64 kib : std::as_const(m_passRss))
        m_out << ' ' << kib / 1024;
    m_out << "\n  faults: " << m_faults << "\n";
    m_out << (m_faults ? "FAIL\n" : "CLEAN\n");
    m_out.flush();
}
