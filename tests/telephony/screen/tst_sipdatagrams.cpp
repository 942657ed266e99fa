#include "JunkSender.h"
#include "SIPInboundFilter.h"
#include "SIPKernelFilter.h"
#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipDatagramKit.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <sys/socket.h>

// Datagrams forged with the registrar's own address (anyone who reaches the port can forge a UDP
// source) against the real engine: none ends it, none it cannot use reaches the SIP stack, and the
// registrar is still answered. Requests the stack cannot take as they are get their answer as SIP
// says.
class tst_SipDatagrams : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    SIPLinphoneBackend *stack = nullptr;
    SippProcess server;
    QTemporaryDir sounds;
    QHostAddress ourHost;
    quint16 ourPort = 0;

    QByteArray target() const { return ourHost.toString().toLatin1() + ':' + QByteArray::number(ourPort); }

    // A request to the engine from `from` (a socket at the registrar's address), as a caller sends it.
    QByteArray request(const QUdpSocket &from, const QByteArray &method, const QByteArray &callId, const QByteArray &headers,
                       const QByteArray &body) const
    {
        const QByteArray local = "127.0.0.1:" + QByteArray::number(from.localPort());
        return method + " sip:1001@" + target() + " SIP/2.0\r\n"
               "Via: SIP/2.0/UDP " + local + ";branch=z9hG4bK-" + callId + ";rport\r\n"
               "Max-Forwards: 70\r\n"
               "From: \"Far\" <sip:2001@" + local + ">;tag=f1\r\n"
               "To: <sip:1001@" + target() + ">\r\n"
               "Call-ID: " + callId + "\r\n"
               "CSeq: 1 " + method + "\r\n"
               "Contact: <sip:2001@" + local + ">\r\n"
               + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    // The registrar's OPTIONS (from its own address, with SIP's retransmissions) is answered.
    bool registrarAnswered() { return registrarOptionsAnswered(ourHost, ourPort); }

    // The ACK of a final non-2xx answer to the INVITE of `tag`, so the engine stops repeating it.
    void acknowledge(QUdpSocket &socket, const QString &answer, const QByteArray &target, const QByteArray &from, const QByteArray &tag)
    {
        const QByteArray ack = "ACK sip:1001@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ";branch=z9hG4bK-" + tag
                               + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:2002@127.0.0.1>;tag=f" + tag + "\r\nTo: "
                               + header(answer, QStringLiteral("To")).toLatin1() + "\r\nCall-ID: " + tag
                               + "@127.0.0.1\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
        socket.writeDatagram(ack, ourHost, ourPort);
    }

    // After the engine's first answer `got` to the request of `tag` sent from `pbx` (at `from`): a
    // call offered (180) is hung up, a refused INVITE is acknowledged and offered no call, and the
    // registrar is still answered.
    void settle(QUdpSocket &pbx, QSignalSpy &incoming, const QByteArray &method, int answer, const QString &got, const QByteArray &from,
                const QByteArray &tag)
    {
        if (answer == 180) {
            QTRY_COMPARE_WITH_TIMEOUT(incoming.size(), 1, 10000);
            sip->hangupCall(incoming.first().first().value<SIPCallInfo>().callId);
            QString final;
            QVERIFY(QTest::qWaitFor([&] {
                while (pbx.hasPendingDatagrams()) {
                    const QString text = QString::fromUtf8(pbx.receiveDatagram().data());
                    if (QRegularExpression(QStringLiteral("^SIP/2.0 [3-6]")).match(text).hasMatch())
                        final = text;
                }
                return !final.isEmpty();
            }, 10000));
            acknowledge(pbx, final, target(), from, tag);
        } else {
            if (method == "INVITE")
                acknowledge(pbx, got, target(), from, tag);
            QCOMPARE(incoming.size(), 0);
            QCOMPARE(sip->callCount(), 0);
        }
        QVERIFY(registrarAnswered());
    }

    // Sends one request of oldFormsAnsweredAsTheirTwins and checks the engine's answer to it: the
    // code (0: none comes, also once the registrar's next request is answered), its reason, its
    // own Via and To (the To with a tag), nothing dropped but what the screen answers itself; a
    // call offered is hung up (by the user, or an old stack's cancelled by its caller), and a
    // refused INVITE acknowledged.
    bool answeredAsTwin(KitPbx &pbx, const QByteArray &datagram, int answer, const QString &reason)
    {
        const QByteArray method = datagram.left(datagram.indexOf(' '));
        const QByteArray callId = KitPbx::callIdOf(datagram).trimmed();
        const QByteArray branch = QRegularExpression(QStringLiteral(";branch=([^;\r]*)")).match(QString::fromLatin1(datagram)).captured(1).toLatin1();
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        const quint64 dropped = stack->droppedDatagrams();
        pbx.seen.clear();
        if (!pbx.send(datagram))
            return false;
        if (answer == 0)
            return registrarAnswered() && pbx.wait("SIP/2.0 ", callId, method, 0).isEmpty();
        const QString got = pbx.wait("SIP/2.0 " + QByteArray::number(answer) + ' ', callId, method);
        if (got.isEmpty() || (!reason.isEmpty() && got.section(QLatin1String("\r\n"), 0, 0) != QStringLiteral("SIP/2.0 %1 %2").arg(answer).arg(reason)))
            return false;
        const QString unfolded = KitPbx::unfolded(datagram);
        if (header(got, QStringLiteral("Via")).section(QLatin1Char(';'), 0, 1) != header(unfolded, QStringLiteral("Via")).section(QLatin1Char(';'), 0, 1)
            || uriOf(header(got, QStringLiteral("To"))) != uriOf(header(unfolded, QStringLiteral("To"))) || tagOf(got.toLatin1(), "To").isEmpty()
            || stack->droppedDatagrams() - dropped != quint64(got.contains(QLatin1String(";tag=kt-screen-")) ? 1 : 0))
            return false;
        if (answer != 180) {
            if (!incoming.isEmpty() || method != "INVITE")
                return incoming.isEmpty();
            // The ACK of the screen's own answer is the screen's to drop: once it is, the next
            // request's count starts.
            const quint64 before = stack->droppedDatagrams();
            const bool screens = got.contains(QLatin1String(";tag=kt-screen-"));
            return pbx.send(KitPbx::within(datagram, got, "ACK", 1, branch))
                   && (!screens || QTest::qWaitFor([&] { return stack->droppedDatagrams() > before; }, 10000));
        }
        if (!incoming.wait(10000) && incoming.isEmpty())
            return false;
        // An old stack's call is cancelled by its caller (the CANCEL matched to the INVITE by RFC
        // 2543's rule too), the other hung up by the user.
        if (!branch.startsWith("z9hG4bK")) {
            if (!pbx.send(KitPbx::within(datagram, {}, "CANCEL", 1, branch)) || pbx.wait("SIP/2.0 200 ", callId, "CANCEL").isEmpty())
                return false;
        } else {
            sip->hangupCall(incoming.first().first().value<SIPCallInfo>().callId);
        }
        QString final;
        const bool refused = QTest::qWaitFor([&] {
            pbx.wait("SIP/2.0 ", callId, method, 0);
            for (const QByteArray &d : std::as_const(pbx.seen))
                if (QRegularExpression(QStringLiteral("^SIP/2.0 [3-6]")).match(QString::fromLatin1(d)).hasMatch())
                    final = QString::fromLatin1(d);
            return !final.isEmpty();
        }, 10000);
        return refused && pbx.send(KitPbx::within(datagram, final, "ACK", 1, branch)) && QTest::qWaitFor([&] { return sip->callCount() == 0; }, 10000);
    }

    // The URI of an address header's value (in angle brackets or bare).
    static QString uriOf(const QString &address)
    {
        const qsizetype open = address.indexOf(QLatin1Char('<'));
        return open >= 0 ? address.mid(open + 1, address.indexOf(QLatin1Char('>'), open) - open - 1) : address.section(QLatin1Char(';'), 0, 0).trimmed();
    }

    static QByteArray udpTag()
    {
        static int n = 0;
        return "req" + QByteArray::number(QCoreApplication::applicationPid()) + "x" + QByteArray::number(++n);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The user speaks: the calls answered have audio.
        sip = speakingEngine(&stack, sounds);
        QVERIFY(sip);
    }
    void init()
    {
        QVERIFY(startAndRegister(sip, server));
        QVERIFY(engineAddress(server, &ourHost, &ourPort));
    }
    void cleanup()
    {
        sip->stop();
        server.stop();
    }

    // Junk from one socket at the registrar's address: SIP-looking datagrams with random bytes in
    // their headers (most of which the stack's parser gives up on half way, leaving its reader
    // with a message it then frees twice), random bytes, empty datagrams. The engine lives on,
    // drops each unread, and the registrar is answered during and after it.
    void forgedJunkNeverEndsTheEngine_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("SIP-looking") << int(JunkSender::Kind::SipLooking);
        QTest::newRow("random bytes") << int(JunkSender::Kind::Random);
        QTest::newRow("empty") << int(JunkSender::Kind::Empty);
    }
    void forgedJunkNeverEndsTheEngine()
    {
        QFETCH(int, kind);
        const quint64 dropped = stack->droppedDatagrams();
        JunkSender junk(ourHost, ourPort, JunkSender::Kind(kind), QHostAddress(QStringLiteral("127.0.0.1")), 1200);
        junk.setRate(2000);
        QTRY_VERIFY_WITH_TIMEOUT(junk.sent() >= 2000, 20000);
        QVERIFY(registrarAnswered());
        junk.setRate(0);
        const quint64 sent = junk.sent();
        // Each one is taken off the socket unread (by the engine, or during the flood by the kernel),
        // but for the odd one in tens of thousands whose random bytes happen to make a header line.
        QTRY_VERIFY_WITH_TIMEOUT(stack->droppedDatagrams() - dropped >= sent - sent / 1000, 10000);
        QVERIFY(registrarAnswered());
        QCOMPARE(sip->registrationState(), 2);
    }

    // Messages a peer may send through the registrar that the stack would read at great cost (a
    // Request-URI of many parameters, hosts of long labels, more header lines than it is given, an
    // SDP of thousands of formats, more bytes than it reads: up to seconds of the window's time and
    // hundreds of MB each) are answered by the engine with the code SIP gives, unread; legal ones
    // it used to drop are taken: a body without Content-Length (which ends with the datagram), bytes
    // after the body (discarded: a second message in them is never answered). A response is never
    // answered. Idle and in a call (which goes on): the sender's next message is answered whole,
    // nothing else is answered, and the registrar's OPTIONS is answered.
    void messagesTheStackCannotTakeAreAnswered_data()
    {
        QTest::addColumn<int>("kind");   // a well-formed kind of JunkSender's; -1: the response, -2: an INVITE of 20 KB, -3: a method of 17 letters
        QTest::addColumn<int>("answer"); // to it (180: the call rings), 0: none
        QTest::addColumn<bool>("inCall");
        using Kind = JunkSender::Kind;
        for (const bool inCall : {false, true}) {
            const char *when = inCall ? ", in a call" : "";
            QTest::addRow("a Request-URI of 620 parameters%s", when) << int(Kind::UriParameters) << 414 << inCall;
            QTest::addRow("Route headers of hosts with long labels%s", when) << int(Kind::LongLabels) << 513 << inCall;
            QTest::addRow("an OPTIONS with 1,000 body lines and no Content-Length%s", when) << int(Kind::UnmeasuredBody) << 200 << inCall;
            QTest::addRow("an INVITE of 14.9 KB with a thousand a= lines and no Content-Length%s", when) << int(Kind::UnmeasuredInvite) << 180 << inCall;
            QTest::addRow("1,100 header lines after a blank line%s", when) << int(Kind::BlankThenHeaders) << 513 << inCall;
            QTest::addRow("two OPTIONS in one datagram%s", when) << int(Kind::TwoMessages) << 200 << inCall;
            QTest::addRow("bytes after a body%s", when) << int(Kind::TrailingBytes) << 200 << inCall;
            QTest::addRow("an INVITE whose SDP lists 6,000 formats%s", when) << int(Kind::SdpFormats) << 513 << inCall;
            QTest::addRow("an INVITE of 20 KB%s", when) << -2 << 513 << inCall;
            QTest::addRow("a method of 17 letters%s", when) << -3 << 501 << inCall;
            // Answers the stack's own last REGISTER, so that only its form keeps it from the stack.
            QTest::addRow("a line folded onto the status line%s", when) << -1 << 0 << inCall;
        }
    }
    void messagesTheStackCannotTakeAreAnswered()
    {
        QFETCH(int, kind);
        QFETCH(int, answer);
        QFETCH(bool, inCall);
        KitPbx call;
        QByteArray invite;
        QString ok;
        if (inCall)
            QVERIFY(call.open(ourHost, ourPort) && call.answered(sip, invite = call.plainInvite(target(), udpTag()), &ok));
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        QUdpSocket &peer = pbx.sip;
        QByteArray datagram;
        if (kind >= 0) {
            datagram = JunkSender::costly(JunkSender::Kind(kind), ourHost, ourPort, QHostAddress(QStringLiteral("127.0.0.1")), peer.localPort());
        } else if (kind == -2) {
            datagram = ::request("INVITE", target(), pbx.from(), "Content-Type: text/plain\r\n", QByteArray(20000, 'b'), "big-" + udpTag());
        } else if (kind == -3) {
            datagram = ::request("XXXXXXXXXXOPTIONS", target(), pbx.from(), {}, {}, "method-" + udpTag());
        } else {
            const QStringList registers = server.messagesStartingWith(QStringLiteral("REGISTER"));
            QVERIFY(!registers.isEmpty());
            const auto header = [&registers](const QString &name) {
                return QRegularExpression(QStringLiteral("^") + name + QStringLiteral(": *([^\r\n]+)"), QRegularExpression::MultilineOption)
                    .match(registers.last())
                    .captured(1)
                    .toLatin1();
            };
            datagram = "SIP/2.0 200 OK\r\n x\r\nVia: " + header(QStringLiteral("Via")) + "\r\nFrom: <sip:1001@127.0.0.1>;tag=a\r\n"
                       "To: <sip:1001@127.0.0.1>;tag=b\r\nCall-ID: " + header(QStringLiteral("Call-ID")) + "\r\nCSeq: 99 REGISTER\r\n"
                       "Content-Length: 0\r\n\r\n";
        }
        const QByteArray callId = KitPbx::callIdOf(datagram);
        const quint64 dropped = stack->droppedDatagrams();
        // A call it makes rings, and the caller gives up.
        if (answer == 180)
            QVERIFY(pbx.ringsUnanswered(sip, datagram));
        else
            QVERIFY(pbx.send(datagram));
        QByteArrayList &answers = pbx.seen;
        // The sender's next message, after it on the same socket: read whole, and answered.
        const QByteArray next = QStringLiteral("OPTIONS sip:1001@%1:%2 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%3;branch=z9hG4bK-next\r\n"
                                               "From: <sip:registrar@127.0.0.1>;tag=next\r\nTo: <sip:1001@127.0.0.1>\r\n"
                                               "Call-ID: shape-next\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n")
                                    .arg(ourHost.toString())
                                    .arg(ourPort)
                                    .arg(peer.localPort())
                                    .toLatin1();
        QCOMPARE(peer.writeDatagram(next, ourHost, ourPort), qint64(next.size()));
        QVERIFY(QTest::qWaitFor([&] { return !answerTo(peer, answers, "shape-next", 200).isEmpty(); }, 20000));
        if (answer != 0 && answer != 180)
            QVERIFY2(!answerTo(peer, answers, callId, answer).isEmpty(), answers.join("\n----\n").left(3000).constData());
        // What the stack takes is not dropped; the screen's answers and the response are.
        QCOMPARE(stack->droppedDatagrams(), dropped + (answer == 200 || answer == 180 ? 0 : 1));
        for (const QByteArray &a : std::as_const(answers))
            QVERIFY2(a.contains("shape-next") || (a.contains("Call-ID: " + callId + "\r\n") && a.startsWith("SIP/2.0 ")), a.left(300).constData());
        QVERIFY(registrarAnswered());
        QCOMPARE(sip->registrationState(), 2);
        if (inCall) {
            QVERIFY(call.audio(25));
            QVERIFY(call.hangUp(sip, invite, ok));
        }
    }

    // The engine's own answer is stateless: every copy of one request (a retransmission, or the
    // same datagram relayed twice) is answered with the same To tag, and another request, even of
    // the same call, with another one (RFC 3261 8.2.7).
    void screenAnswersRepeatThemselves_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("answer");
        QTest::newRow("a method of 17 letters (501)") << QByteArray("XXXXXXXXXXOPTIONS") << 501;
        QTest::newRow("an INVITE of 20 KB (513)") << QByteArray("INVITE") << 513;
    }
    void screenAnswersRepeatThemselves()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, answer);
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        const bool invite = method == "INVITE";
        const QByteArray body = invite ? QByteArray(20000, 'b') : QByteArray();
        const QByteArray headers = invite ? QByteArrayLiteral("Content-Type: text/plain\r\n") : QByteArray();
        const QByteArray tag = "copies-" + udpTag();
        const QByteArray first = ::request(method, target(), pbx.from(), headers, body, tag);
        // The same call's next request: another branch and CSeq, the same Call-ID and From tag.
        QByteArray next = first;
        next.replace(";branch=z9hG4bK-" + tag, ";branch=z9hG4bK-" + tag + "-2").replace("CSeq: 1 ", "CSeq: 2 ");
        // Another call from the same caller: another Call-ID.
        QByteArray other = first;
        other.replace("Call-ID: " + tag, "Call-ID: other-" + tag);
        QList<QByteArray> tags;
        for (const QByteArray &datagram : {first, first, first, next, other}) {
            pbx.seen.clear();
            QVERIFY(pbx.send(datagram));
            const QByteArray callId = KitPbx::callIdOf(datagram);
            QByteArray got;
            QVERIFY(QTest::qWaitFor([&] { return !(got = answerTo(pbx.sip, pbx.seen, callId, answer)).isEmpty(); }, 10000));
            tags << tagOf(got, "To");
            QVERIFY2(tags.last().size() >= 16, got.constData());
            if (invite)
                QVERIFY(pbx.send(ackOf(got, target(), pbx.from(), tag).replace("Call-ID: " + tag + "@127.0.0.1\r\n", "Call-ID: " + callId + "\r\n")));
        }
        QCOMPARE(tags.at(1), tags.at(0));
        QCOMPARE(tags.at(2), tags.at(0));
        QVERIFY(tags.at(3) != tags.at(0));
        QVERIFY(tags.at(4) != tags.at(0) && tags.at(4) != tags.at(3));
        QVERIFY(registrarAnswered());
    }

    // Header lines in the other forms RFC 3261 gives them (7.3.1: a value continued on lines that
    // start with a space or a tab; 25.1: blanks are spaces or tabs, a number may begin with
    // zeros) are read as their plain twins: an OPTIONS so written is answered 200, its answer
    // names the same Call-ID and Via, and nothing is dropped.
    void legalFormsAreReadAsTheirPlainTwins_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("form");
        QTest::newRow("the plain twin") << QString() << QString();
        QTest::newRow("a header continued on a line that starts with a tab")
            << QStringLiteral("\r\nMax-Forwards: 70\r\n") << QStringLiteral("\r\nMax-Forwards:\r\n\t70\r\n");
        QTest::newRow("a From continued on two lines") << QStringLiteral("\r\nFrom: \"Far\" ") << QStringLiteral("\r\nFrom: \"Far\"\r\n \t");
        QTest::newRow("a Call-ID on a continued line") << QStringLiteral("\r\nCall-ID: ") << QStringLiteral("\r\nCall-ID:\r\n ");
        QTest::newRow("a Call-ID after a tab") << QStringLiteral("\r\nCall-ID: ") << QStringLiteral("\r\nCall-ID:\t");
        QTest::newRow("a Via after a tab, its branch continued") << QStringLiteral("\r\nVia: (SIP/2.0/UDP [^;]*);")
                                                                 << QStringLiteral("\r\nVia:\t\\1\r\n\t;");
        QTest::newRow("Content-Length: 0000000000") << QStringLiteral("\r\nContent-Length: 0\r\n") << QStringLiteral("\r\nContent-Length: 0000000000\r\n");
        QTest::newRow("a tab before the Content-Length digits") << QStringLiteral("\r\nContent-Length: 0\r\n") << QStringLiteral("\r\nContent-Length:\t0\r\n");
        QTest::newRow("a Content-Length continued, with zeros") << QStringLiteral("\r\nContent-Length: 0\r\n") << QStringLiteral("\r\nContent-Length:\r\n\t00\r\n");
        // Blanks within a value (RFC 3261 25.1: tabs, several, a line continued: one space).
        QTest::newRow("a tab between the CSeq's number and method") << QStringLiteral("\r\nCSeq: 1 ") << QStringLiteral("\r\nCSeq: 1\t");
        QTest::newRow("blanks and a tab between the CSeq's number and method") << QStringLiteral("\r\nCSeq: 1 ") << QStringLiteral("\r\nCSeq: 1 \t  ");
        QTest::newRow("tabs in the Via") << QStringLiteral("\r\nVia: SIP/2.0/UDP ([^;]*);") << QStringLiteral("\r\nVia:\tSIP/2.0/UDP\t\\1\t;\t");
        QTest::newRow("the Via's sent-by on a continued line, a tab before its parameters") << QStringLiteral("\r\nVia: SIP/2.0/UDP ([^;]*);")
                                                                                            << QStringLiteral("\r\nVia: SIP/2.0/UDP\r\n\t\\1\t;");
        QTest::newRow("tabs between the From's name and address") << QStringLiteral("\r\nFrom: \"Far\" <") << QStringLiteral("\r\nFrom:\t\"Far\"\t\t<");
        QTest::newRow("the From's address on a continued line, its tag after blanks") << QStringLiteral("\r\nFrom: \"Far\" (<[^>]*>);")
                                                                                         << QStringLiteral("\r\nFrom: \"Far\"\r\n\t\\1 \t;  ");
        QTest::newRow("blanks and a tab between the To's name and address") << QStringLiteral("\r\nTo: <") << QStringLiteral("\r\nTo: \"Us\" \t <");
    }
    void legalFormsAreReadAsTheirPlainTwins()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, form);
        QUdpSocket registrar;
        QVERIFY(registrar.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const QByteArray callId = "twin-" + udpTag();
        const QByteArray plain = request(registrar, "OPTIONS", callId, {}, {});
        const QByteArray written = pattern.isEmpty() ? plain : QString::fromLatin1(plain).replace(QRegularExpression(pattern), form).toLatin1();
        QVERIFY(pattern.isEmpty() || written != plain);
        const quint64 dropped = stack->droppedDatagrams();
        QByteArrayList answers;
        QVERIFY(registrar.writeDatagram(written, ourHost, ourPort) == written.size());
        QByteArray ok;
        QVERIFY2(QTest::qWaitFor([&] { return !(ok = answerTo(registrar, answers, callId, 200)).isEmpty(); }, 10000),
                 answers.join("\n----\n").constData());
        QCOMPARE(header(QString::fromLatin1(ok), QStringLiteral("Via")).section(QLatin1Char(';'), 0, 1),
                 header(QString::fromLatin1(plain), QStringLiteral("Via")).section(QLatin1Char(';'), 0, 1));
        QCOMPARE(stack->droppedDatagrams(), dropped);
        for (const QByteArray &a : std::as_const(answers))
            QVERIFY2(a.startsWith("SIP/2.0 200 "), a.constData());
    }

    // A response to no request the stack sent, from the registrar's address, is never parsed;
    // the answers to its own REGISTERs are.
    void responsesToNoRequestAreDropped()
    {
        QUdpSocket registrar;
        QVERIFY(registrar.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const quint64 dropped = stack->droppedDatagrams();
        const QByteArray forged = QStringLiteral("SIP/2.0 200 OK\r\n"
                                                 "Via: SIP/2.0/UDP %1:%2;branch=z9hG4bK-never-sent;rport\r\n"
                                                 "From: <sip:1001@127.0.0.1>;tag=a\r\nTo: <sip:1001@127.0.0.1>;tag=b\r\n"
                                                 "Call-ID: forged\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n")
                                      .arg(ourHost.toString())
                                      .arg(ourPort)
                                      .toLatin1();
        QVERIFY(registrar.writeDatagram(forged, ourHost, ourPort) > 0);
        QTRY_COMPARE_WITH_TIMEOUT(stack->droppedDatagrams(), dropped + 1, 5000);
        // The engine still takes what its registrar answers: it registers again.
        sip->stop();
        server.stop();
        QVERIFY(startAndRegister(sip, server));
    }

    // Headers written without a value. "Subject:" and "Organization:" are grammar (RFC 3261 allows
    // both empty); "Call-Info:" and "Min-SE:" are not, but a peer may send them. The stack keeps
    // each as a name without a value, which liblinphone took for a string (the program aborted on
    // an empty Subject) or searched. The request is taken as if they were not there, and a Subject
    // with words in it still reaches the stack.
    void emptyHeadersDoNotEndTheEngine_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("expected"); // the engine's answer (180: the call rings)
        QTest::newRow("INVITE, empty Subject") << QByteArray("INVITE") << QByteArray("Subject:") << 180;
        QTest::newRow("INVITE, empty compact Subject") << QByteArray("INVITE") << QByteArray("s:  ") << 180;
        QTest::newRow("INVITE, Subject with words") << QByteArray("INVITE") << QByteArray("Subject: Lunch") << 180;
        QTest::newRow("OPTIONS, empty Subject") << QByteArray("OPTIONS") << QByteArray("Subject: ") << 200;
        QTest::newRow("INFO, empty Subject") << QByteArray("INFO") << QByteArray("Subject:") << 481;
        QTest::newRow("INVITE, empty Organization") << QByteArray("INVITE") << QByteArray("Organization:") << 180;
        QTest::newRow("INVITE, empty Call-Info") << QByteArray("INVITE") << QByteArray("Call-Info:") << 180;
        QTest::newRow("INVITE with timer, empty Min-SE")
            << QByteArray("INVITE") << QByteArray("Supported: timer\r\nMin-SE:") << 180;
    }
    void emptyHeadersDoNotEndTheEngine()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, header);
        QFETCH(int, expected);
        QUdpSocket registrar;
        QVERIFY(registrar.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        static int serial = 0;
        const QByteArray callId = "empty-header-" + QByteArray::number(++serial);
        const QByteArray sdp = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                               "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        // (The INFO names no call: 481 once the stack has read it.)
        const bool invite = method == "INVITE";
        const QByteArray headers = header + "\r\n" + (invite ? QByteArray("Content-Type: application/sdp\r\n") : QByteArray());
        QVERIFY(registrar.writeDatagram(request(registrar, method, callId, headers, invite ? sdp : QByteArray()), ourHost, ourPort) > 0);
        QByteArrayList answers;
        QVERIFY2(QTest::qWaitFor([&] { return !answerTo(registrar, answers, callId, expected).isEmpty(); }, 10000),
                 answers.join("\n----\n").constData());
        if (expected == 180) {
            QVERIFY(incoming.wait(5000) || !incoming.isEmpty());
            sip->hangupCall(incoming.first().first().value<SIPCallInfo>().callId);
            QByteArray refusal;
            QVERIFY(QTest::qWaitFor([&] {
                refusal = answerTo(registrar, answers, callId, 603);
                if (refusal.isEmpty())
                    refusal = answerTo(registrar, answers, callId, 486);
                return !refusal.isEmpty();
            }, 10000));
            // The refusal is acknowledged, as a caller does.
            const auto toTag = QRegularExpression(QStringLiteral("\\r\\nTo:[^\\r]*;tag=([^;\\r]+)")).match(QString::fromLatin1(refusal));
            QVERIFY(toTag.hasMatch());
            QByteArray ack = request(registrar, "ACK", callId, {}, {});
            ack.replace("To: <sip:1001@" + target() + ">", "To: <sip:1001@" + target() + ">;tag=" + toTag.captured(1).toLatin1());
            registrar.writeDatagram(ack, ourHost, ourPort);
        }
        // The engine lives on, registered and answering its registrar.
        QVERIFY(registrarAnswered());
        QCOMPARE(sip->registrationState(), 2);
    }

    // Subscriptions to the user's presence, also from a phone number (a tel: URI in From, as a PBX
    // names a caller from the telephone network, which liblinphone looked up among its friends by a
    // SIP address it could not make of it and crashed on): the engine offers no presence, and says so.
    void subscriptionsFromNumbers_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<int>("expected");
        QTest::newRow("presence from a SIP address") << QByteArray("<sip:2001@127.0.0.1>") << QByteArray("presence") << 489;
        QTest::newRow("presence from a number") << QByteArray("<tel:+4930123456>") << QByteArray("presence") << 489;
        QTest::newRow("presence from a local number") << QByteArray("\"Desk\" <tel:6769;phone-context=example.com>") << QByteArray("presence") << 489;
        QTest::newRow("presence with an id from a number") << QByteArray("<tel:+4930123456>") << QByteArray("presence;id=7") << 489;
    }
    void subscriptionsFromNumbers()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, event);
        QFETCH(int, expected);
        QUdpSocket registrar;
        QVERIFY(registrar.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        static int serial = 0;
        const QByteArray callId = "subscribe-" + QByteArray::number(++serial);
        QByteArray subscribe = request(registrar, "SUBSCRIBE", callId, "Event: " + event + "\r\nExpires: 60\r\n", {});
        subscribe.replace("From: \"Far\" <sip:2001@127.0.0.1:" + QByteArray::number(registrar.localPort()) + ">", "From: " + from);
        QVERIFY(registrar.writeDatagram(subscribe, ourHost, ourPort) > 0);
        QByteArrayList answers;
        QVERIFY2(QTest::qWaitFor([&] { return !answerTo(registrar, answers, callId, expected).isEmpty(); }, 10000),
                 answers.join("\n----\n").constData());
        QVERIFY(registrarAnswered());
        QCOMPARE(sip->registrationState(), 2);
    }

    // A far end the proxy does not stay between (no Record-Route) is reached at its own address,
    // which is not the registrar's: what it sends in the call, and its answers to the engine's
    // requests, reach the stack, also the 200 to the engine's BYE once the user has hung up.
    void farEndAtItsOwnAddressIsHeard()
    {
        QUdpSocket registrar, far;
        QVERIFY(registrar.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        QVERIFY(far.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        const QByteArray callId = "far-own-address";
        const QByteArray farAt = "127.0.0.2:" + QByteArray::number(far.localPort());
        const QByteArray sdp = "v=0\r\no=far 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                               "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        QByteArray invite = request(registrar, "INVITE", callId, "Content-Type: application/sdp\r\n", sdp);
        invite.replace("Contact: <sip:2001@127.0.0.1:" + QByteArray::number(registrar.localPort()) + ">", "Contact: <sip:2001@" + farAt + ">");
        QVERIFY(registrar.writeDatagram(invite, ourHost, ourPort) > 0);
        QVERIFY(incoming.wait(10000));
        const int id = incoming.first().first().value<SIPCallInfo>().callId;
        sip->answerCall(id);
        QByteArrayList answers;
        QVERIFY(QTest::qWaitFor([&] { return !answerTo(registrar, answers, callId, 200).isEmpty(); }, 10000));
        const auto toTag = QRegularExpression(QStringLiteral("\\r\\nTo:[^\\r]*;tag=([^;\\r]+)")).match(QString::fromLatin1(answerTo(registrar, answers, callId, 200)));
        QVERIFY(toTag.hasMatch());
        // The ACK straight from the far end.
        const QByteArray ack = "ACK sip:1001@" + target() + " SIP/2.0\r\nVia: SIP/2.0/UDP " + farAt + ";branch=z9hG4bK-ack-own;rport\r\n"
                               "Max-Forwards: 70\r\nFrom: \"Far\" <sip:2001@127.0.0.1:" + QByteArray::number(registrar.localPort())
                               + ">;tag=f1\r\nTo: <sip:1001@" + target() + ">;tag=" + toTag.captured(1).toLatin1()
                               + "\r\nCall-ID: " + callId + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
        QVERIFY(far.writeDatagram(ack, ourHost, ourPort) > 0);
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        // The user hangs up: the BYE goes to the far end's own address, which answers it.
        sip->hangupCall(id);
        QByteArray bye;
        QVERIFY(QTest::qWaitFor([&] {
            while (far.hasPendingDatagrams()) {
                const QByteArray d = far.receiveDatagram().data();
                if (d.startsWith("BYE "))
                    bye = d;
            }
            return !bye.isEmpty();
        }, 10000));
        QByteArray ok = "SIP/2.0 200 OK\r\n";
        for (const QByteArray &line : bye.split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.startsWith("Via:") || l.startsWith("From:") || l.startsWith("To:") || l.startsWith("Call-ID:") || l.startsWith("CSeq:"))
                ok += l + "\r\n";
        }
        ok += "Content-Length: 0\r\n\r\n";
        const quint64 dropped = stack->droppedDatagrams();
        QVERIFY(far.writeDatagram(ok, ourHost, ourPort) > 0);
        // Whatever came before the registrar's OPTIONS was read (or dropped) when it is answered.
        QVERIFY(registrarAnswered());
        QCOMPARE(stack->droppedDatagrams(), dropped);
    }

    // An engine whose stack looks at its sockets past the screening (its poll() bound elsewhere)
    // would hand every datagram to the parser unread: it does not start.
    void unscreenedStackDoesNotStart()
    {
        sip->stop();
        server.stop();
        SIPInboundFilter::setPollScreeningBypassed(true);
        const auto restore = qScopeGuard([] { SIPInboundFilter::setPollScreeningBypassed(false); });
        QTest::ignoreMessage(QtInfoMsg, "[SIPManager] Error starting linphone core: the stack's calls to poll do not reach the "
                                        "engine's correction: incoming SIP datagrams could not be screened");
        QVERIFY(server.start(QStringLiteral("server.xml")));
        QVERIFY(!sip->addAccount(sipCredentials(server.port())));
        SIPInboundFilter::setPollScreeningBypassed(false);
        server.stop();
        QVERIFY(startAndRegister(sip, server));
    }

    // Legal traffic as deployed (legalCalls()) from the registrar's address: it rings, the user
    // answers, the call has audio, its 200 repeats the Vias and route set entry for entry, the same
    // call coming in during it rings as a second one, the far end hangs up; the registrar is still
    // answered.
    void legalTrafficIsTaken_data()
    {
        QTest::addColumn<int>("row");
        const QList<KitLegalCall> calls = legalCalls();
        for (int i = 0; i < calls.size(); ++i)
            QTest::newRow(calls.at(i).name) << i;
    }
    void legalTrafficIsTaken()
    {
        QFETCH(int, row);
        const KitLegalCall call = legalCalls().at(row);
        QTemporaryDir dir;
        if (!call.registrar.isEmpty()) {
            sip->stop();
            server.stop();
            const QString scenario = sippScenarioWith(dir, QStringLiteral("server.xml"), call.registrar);
            QVERIFY(!scenario.isEmpty());
            QVERIFY(startAndRegister(sip, server, scenario));
            QVERIFY(engineAddress(server, &ourHost, &ourPort));
        }
        KitPbx pbx;
        QString ok;
        QVERIFY(pbx.open(ourHost, ourPort));
        const QByteArray invite = legalInvite(call, pbx, target(), udpTag());
        QVERIFY2(pbx.answered(sip, invite, &ok), pbx.seen.join("\n----\n").right(3000).constData());
        for (const char *name : {"Via", "Record-Route"})
            QVERIFY2(kitEntries(ok.toUtf8(), name) == kitEntries(invite, name), qPrintable(name + (": " + ok)));
        // Another caller's.
        const QByteArray second = legalInvite(call, pbx, target(), udpTag()).replace("From: <sip:2002@", "From: <sip:2003@");
        QVERIFY2(pbx.ringsUnanswered(sip, second), pbx.seen.join("\n----\n").right(3000).constData());
        QVERIFY(pbx.audio(25));
        QVERIFY(pbx.hangUp(sip, invite, ok));
        QTRY_COMPARE(sip->callCount(), 0);
        QVERIFY(registrarAnswered() && sip->registrationState() == 2);
    }

    // A gateway's call: its INVITE carries the SDP offer and the caller's ISUP, which may be
    // ignored (RFC 3204), in one multipart body (or the SDP alone, as most peers send). Answered, the call has audio: the 200 answers the
    // offer in its codec, and RTP from the engine reaches the gateway's media port. The user's
    // hang-up goes to the gateway as a BYE.
    void gatewayMultipartOfferHasAudio_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        const QByteArray isup = "Content-Type: application/isup;version=itu-t92+\r\nContent-Disposition: signal;handling=optional\r\n\r\n\x01\x10\x60\r\n";
        QTest::newRow("plain SDP, the neighbour") << QByteArray("application/sdp") << QByteArray("@SDP@");
        QTest::newRow("multipart/mixed, SDP first") << QByteArray("multipart/mixed;boundary=unique-boundary-1")
                                                    << QByteArray("--unique-boundary-1\r\nContent-Type: application/sdp\r\n\r\n@SDP@\r\n"
                                                                  "--unique-boundary-1\r\n" + isup + "--unique-boundary-1--\r\n");
        QTest::newRow("multipart/mixed, ISUP first, quoted boundary") << QByteArray("multipart/mixed; boundary=\"b=_x\"")
                                                                      << QByteArray("--b=_x\r\n" + isup + "--b=_x\r\nContent-Type: application/sdp\r\n"
                                                                                    "Content-Disposition: session;handling=required\r\n\r\n@SDP@\r\n--b=_x--\r\n");
    }
    void gatewayMultipartOfferHasAudio()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QTemporaryDir dir;
        QVERIFY(restartSpeaking(sip, server, dir));
        QVERIFY(engineAddress(server, &ourHost, &ourPort));
        QUdpSocket gateway, rtp;
        QVERIFY(gateway.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        quint16 media = 0;
        for (int attempt = 0; attempt < 50 && !media; ++attempt) {
            rtp.close();
            const quint16 even = quint16(SippProcess::freeUdpPort() & ~1);
            if (rtp.bind(QHostAddress::LocalHost, even))
                media = even;
        }
        QVERIFY(media);
        const QByteArray sdp = "v=0\r\no=gw 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + QByteArray::number(media)
                               + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        const QByteArray from = "127.0.0.1:" + QByteArray::number(gateway.localPort());
        const QByteArray tag = udpTag();
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        const QByteArray invite = ::request("INVITE", target(), from, "Content-Type: " + type + "\r\n", QByteArray(body).replace("@SDP@", sdp), tag);
        QCOMPARE(gateway.writeDatagram(invite, ourHost, ourPort), qint64(invite.size()));
        QTRY_COMPARE_WITH_TIMEOUT(incoming.size(), 1, 10000);
        const int callId = incoming.first().first().value<SIPCallInfo>().callId;
        // The first datagram to the gateway that starts so, once it came.
        const auto received = [&gateway](const QString &start) {
            QString found;
            (void)QTest::qWaitFor([&] {
                while (found.isEmpty() && gateway.hasPendingDatagrams()) {
                    const QString text = QString::fromUtf8(gateway.receiveDatagram().data());
                    if (text.startsWith(start))
                        found = text;
                }
                return !found.isEmpty();
            }, 10000);
            return found;
        };
        sip->answerCall(callId);
        const QString ok = received(QStringLiteral("SIP/2.0 200 "));
        QVERIFY(!ok.isEmpty());
        QVERIFY2(header(ok, QStringLiteral("Content-Type")) == QLatin1String("application/sdp"), qPrintable(ok));
        const QRegularExpressionMatch answered = QRegularExpression(QStringLiteral("\nm=audio (\\d+) RTP/AVP 0[\r\n ]")).match(ok);
        QVERIFY2(answered.hasMatch() && answered.captured(1).toInt() > 0, qPrintable(ok));
        const QByteArray ack = "ACK sip:1001@" + target() + " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ";branch=z9hG4bK-ack" + tag
                               + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:2002@127.0.0.1>;tag=f" + tag + "\r\nTo: "
                               + header(ok, QStringLiteral("To")).toLatin1() + "\r\nCall-ID: " + tag + "@127.0.0.1\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
        QCOMPARE(gateway.writeDatagram(ack, ourHost, ourPort), qint64(ack.size()));
        QVERIFY(waitForCallState(states, SIPCallInfo::Connected));
        // Half a second of PCMU (20 ms packets, payload type 0) from the engine.
        int packets = 0;
        QVERIFY2(QTest::qWaitFor([&] {
            while (rtp.hasPendingDatagrams()) {
                const QByteArray packet = rtp.receiveDatagram().data();
                if (packet.size() > 12 && (quint8(packet.at(0)) >> 6) == 2 && (packet.at(1) & 0x7f) == 0)
                    ++packets;
            }
            return packets >= 25;
        }, 10000), qPrintable(QStringLiteral("%1 RTP packets").arg(packets)));
        sip->hangupCall(callId);
        QVERIFY(!received(QStringLiteral("BYE ")).isEmpty());
        QVERIFY(waitForCallState(states, SIPCallInfo::Disconnected));
        QVERIFY(registrarAnswered());
    }

    // A request requiring options (RFC 3261 8.2.2.3) from the registrar's address: those the engine
    // does not take are named in a 420's Unsupported, and the call is not offered. Headers in the
    // legal forms the stack's parser misread (a tab after the colon, compact names) are heard as
    // their plain forms are.
    void requestHeadersAnsweredAsSipSays_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("answer"); // 180: the call is offered
        QTest::addColumn<QString>("unsupported");
        QTest::newRow("INVITE, an unknown option") << QByteArray("INVITE") << QByteArray("Require: x-unknown-option\r\n") << 420 << QStringLiteral("x-unknown-option");
        QTest::newRow("INVITE, reliable provisionals") << QByteArray("INVITE") << QByteArray("Require: 100rel\r\nSupported: 100rel\r\n") << 420 << QStringLiteral("100rel");
        QTest::newRow("INVITE, session timers") << QByteArray("INVITE") << QByteArray("Require: timer\r\nSession-Expires: 1800\r\n") << 420 << QStringLiteral("timer");
        QTest::newRow("INVITE, a known option and two unknown") << QByteArray("INVITE") << QByteArray("Require: replaces,x-a\r\nRequire:   x-b\r\n") << 420
                                                                << QStringLiteral("x-a, x-b");
        QTest::newRow("INVITE, unknown options only supported") << QByteArray("INVITE") << QByteArray("Supported: x-a, timer, 100rel\r\n") << 180 << QString();
        QTest::newRow("OPTIONS, an unknown option") << QByteArray("OPTIONS") << QByteArray("Require: x-unknown-option\r\n") << 420 << QStringLiteral("x-unknown-option");
        QTest::newRow("INVITE, a tab after the colon") << QByteArray("INVITE") << QByteArray("Require:\t x-a\r\n") << 420 << QStringLiteral("x-a");
        QTest::newRow("REFER outside a call") << QByteArray("REFER") << QByteArray("Refer-To: <sip:2003@127.0.0.1>\r\n") << 603 << QString();
        QTest::newRow("REFER outside a call, compact Refer-To") << QByteArray("REFER") << QByteArray("r:<sip:2003@127.0.0.1>\r\n") << 603 << QString();
        QTest::newRow("INVITE, one name in two spellings") << QByteArray("INVITE") << QByteArray("Timestamp: 1\r\ntimeSTAMP: 2\r\n") << 180 << QString();
        QTest::newRow("INVITE, a name in full and compact") << QByteArray("INVITE") << QByteArray("Subject: a\r\ns: b\r\n") << 180 << QString();
        QTest::newRow("OPTIONS, a known option in capitals") << QByteArray("OPTIONS") << QByteArray("Require: Replaces\r\n") << 200 << QString();
        // RFC 3891 3: a Replaces that names no call whole is a 400, one naming none of ours a 481.
        const QByteArray invite = "INVITE";
        for (const char *value : {"x", "abc@h;from-tag=b", "abc@h;to-tag=a", "abc@h;early-only", ";;;", "abc@h;to-tag=a;from-tag=b;",
                                  "abc@h;to-tag=\"a\";from-tag=b", "abc@h;to-tag=;from-tag=b", "abc@h;to-tag=a;to-tag=c;from-tag=b",
                                  "abc@h;to-tag=a;from-tag=b, def@h;to-tag=c;from-tag=d", "abc@h junk;to-tag=a;from-tag=b", ""})
            QTest::newRow(qPrintable(QStringLiteral("INVITE, Replaces: %1").arg(QLatin1String(value)))) << invite
                << QByteArray("Replaces: " + QByteArray(value) + "\r\n") << 400 << QString();
        QTest::newRow("INVITE, Replaces: ;;; required") << invite << QByteArray("Require: replaces\r\nReplaces: ;;;\r\n") << 400 << QString();
        QTest::newRow("INVITE, two Replaces") << invite << QByteArray("Replaces: abc@h;to-tag=a;from-tag=b\r\nReplaces: def@h;to-tag=c;from-tag=d\r\n") << 400 << QString();
        QTest::newRow("INVITE, Replaces of no call here") << invite << QByteArray("Replaces: abc@h;to-tag=a;from-tag=b\r\n") << 481 << QString();
        QTest::newRow("INVITE, Replaces of no call here, odd forms") << invite
            << QByteArray("Require: replaces\r\nreplaces:  abc@h ; FROM-TAG = b ;early-only; To-Tag=a ; x-note=\"q; r\"\r\n") << 481 << QString();
    }
    void requestHeadersAnsweredAsSipSays()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, headers);
        QFETCH(int, answer);
        QFETCH(QString, unsupported);
        QUdpSocket pbx;
        QVERIFY(pbx.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const QByteArray from = "127.0.0.1:" + QByteArray::number(pbx.localPort());
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        const QByteArray tag = udpTag();
        const QByteArray body = method == "INVITE" ? kSdp : QByteArray();
        const QByteArray type = body.isEmpty() ? QByteArray() : QByteArray("Content-Type: application/sdp\r\n");
        const QString got = answerTo(pbx, ::request(method, target(), from, headers + type, body, tag), ourHost, ourPort);
        QVERIFY2(got.startsWith(QStringLiteral("SIP/2.0 %1 ").arg(answer)), qPrintable(got.isEmpty() ? QStringLiteral("no answer") : got));
        QCOMPARE(header(got, QStringLiteral("Unsupported")), unsupported);
        settle(pbx, incoming, method, answer, got, from, tag);
    }

    // Requests of old stacks (an RFC 2543 branch, without RFC 3261's cookie, or none) and addresses
    // that are numbers or other absolute URIs (RFC 3261 20.39, 25.1) in every address header, from
    // the registrar's address: each row is sent as its twin with the cookie and then with an RFC
    // 2543 branch, and both are answered as the twin with SIP addresses is (an INVITE rings), or,
    // where the stack cannot take the form, as SIP says; the engine lives on. Also SIP's answers to
    // a CSeq out of range (RFC 3261 8.1.1.5), an ACK of nothing (17: none), a request in a dialog
    // the engine does not hold (12.2.2: 481), and headers folded over many lines or onto a line of
    // blanks (7.3.1, 25.1: read as joined).
    void oldFormsAnsweredAsTheirTwins_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QStringList>("forms"); // regular expressions and their replacements, in turn
        QTest::addColumn<int>("answer");        // 180: the call is offered; 0: no answer at all
        QTest::addColumn<QString>("reason");    // the answer's reason phrase, when it matters
        const QString to = QStringLiteral("\\r\\nTo: <sip:1001@127.0.0.1>");
        const QString from = QStringLiteral("\\r\\nFrom: <sip:2002@127.0.0.1>");
        const QString contact = QStringLiteral("\\r\\nContact: <sip:2002@[^>]*>");
        const QString length = QStringLiteral("\\r\\nContent-Length: ");
        const QStringList noBranch{QStringLiteral(";branch=z9hG4bK-[^;]*"), QString()};
        // A header added before Content-Length.
        const auto added = [&](const QString &line) { return QStringList{length, QStringLiteral("\r\n") + line + QStringLiteral("\r\nContent-Length: ")}; };
        struct Address
        {
            const char *name;
            QStringList forms;
        };
        const QList<Address> addresses = {
            {"To a number", {to, QStringLiteral("\r\nTo: <tel:1001>")}},
            {"To a local number with its context", {to, QStringLiteral("\r\nTo: \"Desk\" <tel:1001;phone-context=example.com>")}},
            {"To an http: address", {to, QStringLiteral("\r\nTo: <http://example.com/1001>")}},
            {"To a bare urn:", {to, QStringLiteral("\r\nTo: urn:service:sos")}},
            {"From a number", {from, QStringLiteral("\r\nFrom: \"Gateway\" <tel:+4930123456>")}},
            {"From a mailto: address", {from, QStringLiteral("\r\nFrom: <mailto:far@example.com>")}},
            {"Route a number", added(QStringLiteral("Route: <tel:1001>"))},
            {"Record-Route a number", added(QStringLiteral("Record-Route: <tel:1001>"))},
            {"Referred-By a number", added(QStringLiteral("Referred-By: <tel:2003>"))},
            {"P-Asserted-Identity a number", added(QStringLiteral("P-Asserted-Identity: <tel:+4930123456>"))},
            {"P-Preferred-Identity a number", added(QStringLiteral("P-Preferred-Identity: <tel:+4930123456>"))},
            {"Diversion a number", added(QStringLiteral("Diversion: <tel:1005>;reason=unconditional"))},
            {"Reply-To an http: address", added(QStringLiteral("Reply-To: <http://example.com/reply>"))},
            {"Refer-To a number", added(QStringLiteral("Refer-To: <tel:2003>"))},
            {"To, From and P-Asserted-Identity numbers",
             {to, QStringLiteral("\r\nTo: <tel:1001>"), from, QStringLiteral("\r\nFrom: <tel:2002>"), length,
              QStringLiteral("\r\nP-Asserted-Identity: <tel:2002>\r\nContent-Length: ")}},
        };
        for (const char *method : {"OPTIONS", "INVITE"}) {
            const int answer = QByteArray(method) == "INVITE" ? 180 : 200;
            QTest::addRow("%s, the twin", method) << QByteArray(method) << QStringList() << answer << QString();
            for (const Address &address : addresses)
                QTest::addRow("%s, %s", method, address.name) << QByteArray(method) << address.forms << answer << QString();
            QTest::addRow("%s, no branch, To a number", method) << QByteArray(method) << (noBranch + addresses.first().forms) << answer << QString();
        }
        // A call's Request-URI that is a number (an old gateway's).
        QTest::newRow("INVITE tel:, To a number") << QByteArray("INVITE")
                                                  << QStringList{QStringLiteral("^INVITE sip:1001@[^ ]*"), QStringLiteral("INVITE tel:1001"), to,
                                                                 QStringLiteral("\r\nTo: <tel:1001>")}
                                                  << 180 << QString();
        // A Contact that is no SIP address cannot be a dialog's remote target (RFC 3261 8.1.1.8).
        const QStringList telContact{contact, QStringLiteral("\r\nContact: <tel:2002>")};
        QTest::newRow("OPTIONS, Contact a number") << QByteArray("OPTIONS") << telContact << 200 << QString();
        QTest::newRow("INVITE, Contact a number") << QByteArray("INVITE") << telContact << 400 << QString();
        // Other methods out of a call, as their twins.
        const QStringList telTo{to, QStringLiteral("\r\nTo: <tel:1001>")};
        QTest::newRow("INFO, To a number") << QByteArray("INFO") << telTo << 481 << QString();
        QTest::newRow("MESSAGE, To a number") << QByteArray("MESSAGE") << telTo << 405 << QString();
        QTest::newRow("BYE, To a number") << QByteArray("BYE") << telTo << 481 << QString();
        QTest::newRow("REFER") << QByteArray("REFER") << added(QStringLiteral("Refer-To: <sip:2003@127.0.0.1>")) << 603 << QString();
        // belle-sip's parser reads a SIP Refer-To alone: a REFER to a number has none (RFC 3515 2.4.1).
        QTest::newRow("REFER, Refer-To a number") << QByteArray("REFER") << added(QStringLiteral("Refer-To: <tel:2003>")) << 400 << QString();
        // CSeq numbers below 2^31 only.
        const QString cseq = QStringLiteral("\r\nCSeq: 1 ");
        for (const char *number : {"2147483648", "4294967296", "99999999999999999999", "00000000002147483648"})
            QTest::addRow("OPTIONS, CSeq %s", number) << QByteArray("OPTIONS") << QStringList{cseq, QStringLiteral("\r\nCSeq: %1 ").arg(QLatin1String(number))} << 400 << QStringLiteral("Bad CSeq");
        QTest::newRow("INVITE, CSeq 2147483648") << QByteArray("INVITE") << QStringList{cseq, QStringLiteral("\r\nCSeq: 2147483648 ")} << 400 << QStringLiteral("Bad CSeq");
        QTest::newRow("OPTIONS, CSeq 2147483647") << QByteArray("OPTIONS") << QStringList{cseq, QStringLiteral("\r\nCSeq: 2147483647 ")} << 200 << QString();
        QTest::newRow("OPTIONS, CSeq 0000000002147483647") << QByteArray("OPTIONS") << QStringList{cseq, QStringLiteral("\r\nCSeq: 0000000002147483647 ")} << 200 << QString();
        // An ACK that acknowledges nothing, with the tag of no answer or none.
        QTest::newRow("ACK of no answer") << QByteArray("ACK") << QStringList{to, QStringLiteral("\r\nTo: <sip:1001@127.0.0.1>;tag=gone")} << 0 << QString();
        QTest::newRow("ACK of no answer, no To tag") << QByteArray("ACK") << QStringList() << 0 << QString();
        QTest::newRow("ACK of no answer, To a number") << QByteArray("ACK") << QStringList{to, QStringLiteral("\r\nTo: <tel:1001>;tag=gone")} << 0 << QString();
        // Requests in a dialog the engine does not hold.
        for (const char *method : {"UPDATE", "INFO", "OPTIONS", "REFER", "INVITE", "NOTIFY", "MESSAGE"})
            QTest::addRow("%s in no dialog", method) << QByteArray(method) << QStringList{to, QStringLiteral("\r\nTo: <sip:1001@127.0.0.1>;tag=gone")} << 481 << QString();
        QTest::newRow("UPDATE in no dialog, To a number") << QByteArray("UPDATE") << QStringList{to, QStringLiteral("\r\nTo: <tel:1001>;tag=gone")} << 481 << QString();
        // Folded headers, read as joined: a short one in many pieces, one too long when joined,
        // and lines of blanks alone.
        QString pieces;
        for (int i = 0; i < 100; ++i)
            pieces += QStringLiteral("\r\n x");
        QString longPieces;
        for (int i = 0; i < 90; ++i)
            longPieces += QStringLiteral("\r\n ") + QString(100, QLatin1Char('y'));
        QTest::newRow("OPTIONS, a Subject folded over 100 lines") << QByteArray("OPTIONS") << added(QStringLiteral("Subject: a") + pieces) << 200 << QString();
        QTest::newRow("INVITE, a Subject folded over 100 lines") << QByteArray("INVITE") << added(QStringLiteral("Subject: a") + pieces) << 180 << QString();
        QTest::newRow("OPTIONS, a Subject of 9,000 bytes in 90 lines") << QByteArray("OPTIONS") << added(QStringLiteral("Subject: a") + longPieces) << 513 << QString();
        QTest::newRow("OPTIONS, a line of blanks after the Subject") << QByteArray("OPTIONS") << added(QStringLiteral("Subject: x\r\n \t ")) << 200 << QString();
        QTest::newRow("INVITE, a line of blanks after the Subject") << QByteArray("INVITE") << added(QStringLiteral("Subject: x\r\n \t ")) << 180 << QString();
        QTest::newRow("OPTIONS, lines of blanks after the Content-Length")
            << QByteArray("OPTIONS") << QStringList{QStringLiteral("\r\nContent-Length: 0\r\n"), QStringLiteral("\r\nContent-Length: 0\r\n \r\n\t\t\r\n")} << 200 << QString();
        QTest::newRow("OPTIONS, a line of blanks in a Call-ID") << QByteArray("OPTIONS") << QStringList{QStringLiteral("\r\nCall-ID: "), QStringLiteral("\r\nCall-ID:\r\n  \r\n ")} << 200 << QString();
    }
    void oldFormsAnsweredAsTheirTwins()
    {
        QFETCH(QByteArray, method);
        QFETCH(QStringList, forms);
        QFETCH(int, answer);
        QFETCH(QString, reason);
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        const bool invite = method == "INVITE";
        QString row = QString::fromLatin1(::request(method, target(), pbx.from(), invite ? "Content-Type: application/sdp\r\n" : "",
                                                    invite ? pbx.sdp() : QByteArray(), "@TAG@"));
        if (method == "ACK")
            row.replace(QRegularExpression(QStringLiteral("\r\nContact: [^\r]*")), QString());
        const QString unmatched = rewrite(&row, forms);
        QVERIFY2(unmatched.isEmpty(), qPrintable(unmatched));
        // As written (a branch with the cookie, or none), then with an RFC 2543 branch.
        QStringList written{row};
        if (row.contains(QLatin1String(";branch=z9hG4bK-")))
            written << QString(row).replace(QLatin1String(";branch=z9hG4bK-"), QLatin1String(";branch=m5314"));
        for (QString &datagram : written)
            datagram.replace(QLatin1String("@TAG@"), QString::fromLatin1(udpTag()));
        for (const QString &text : std::as_const(written)) {
            const QByteArray datagram = text.toLatin1();
            const QByteArray branch = QRegularExpression(QStringLiteral(";branch=([^;\r]*)")).match(text).captured(1).toLatin1();
            const QString form = branch.startsWith("m5314") ? QStringLiteral("an RFC 2543 branch") : QStringLiteral("as written");
            if (!answeredAsTwin(pbx, datagram, answer, reason)) {
                QFAIL(qPrintable(form + ": " + QString::fromLatin1(pbx.seen.join("\n----\n")).right(3000)));
            }
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(registrarAnswered());
        QCOMPARE(sip->registrationState(), 2);
    }

    // A call of an old stack, or addressed with numbers, answered; the far end's requests in it in
    // the same forms get the dialog's answers (one of its Call-ID naming none of its dialogs 481;
    // an UPDATE whose Contact is no SIP address is taken without it, the call's target as it was;
    // a REFER to an address no call can be placed to, an http: one, 400), the call going on; the user's
    // hold, challenged by the proxy, goes out again signed from the call's own address; and the
    // far end's BYE ends the call.
    void oldFormsInACallAnsweredAsTheirTwins_data()
    {
        QTest::addColumn<QStringList>("forms"); // of the INVITE, regular expressions and their replacements, in turn
        QTest::addColumn<QByteArray>("branch"); // of the requests in the call: RFC 2543's, or none
        const QString to = QStringLiteral("\\r\\nTo: <sip:1001@127.0.0.1>");
        const QString from = QStringLiteral("\\r\\nFrom: <sip:2002@127.0.0.1>");
        const QStringList oldBranch{QStringLiteral(";branch=z9hG4bK-"), QStringLiteral(";branch=m5314")};
        const QStringList noBranch{QStringLiteral(";branch=z9hG4bK-[^;]*"), QString()};
        const QStringList telTo{to, QStringLiteral("\r\nTo: <tel:1001>")};
        const QStringList telFrom{from, QStringLiteral("\r\nFrom: <tel:+4930123456>")};
        QTest::addColumn<bool>("signs"); // our requests in the call, challenged, go out signed
        QTest::newRow("the twin") << QStringList() << QByteArray("z9hG4bK-in") << true;
        QTest::newRow("an RFC 2543 branch") << oldBranch << QByteArray("m2543") << true;
        QTest::newRow("an RFC 2543 branch, To a number") << (oldBranch + telTo) << QByteArray("m2543") << true;
        QTest::newRow("an RFC 2543 branch, From a number") << (oldBranch + telFrom) << QByteArray("m2543") << true;
        // An address that names no user: the call is still the account's, and so are its credentials.
        QTest::newRow("an RFC 2543 branch, To an http: address") << (oldBranch + QStringList{to, QStringLiteral("\r\nTo: <http://example.com/1001>")})
                                                                 << QByteArray("m2543") << true;
        QTest::newRow("no branch, To and From numbers") << (noBranch + telTo + telFrom) << QByteArray() << true;
        QTest::newRow("To and From numbers") << (telTo + telFrom) << QByteArray("z9hG4bK-in") << true;
    }
    void oldFormsInACallAnsweredAsTheirTwins()
    {
        QFETCH(QStringList, forms);
        QFETCH(QByteArray, branch);
        QFETCH(bool, signs);
        QTemporaryDir dir;
        QVERIFY(restartSpeaking(sip, server, dir));
        QVERIFY(engineAddress(server, &ourHost, &ourPort));
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        QString written = QString::fromLatin1(pbx.plainInvite(target(), udpTag()));
        for (qsizetype i = 0; i + 1 < forms.size(); i += 2)
            written.replace(QRegularExpression(forms.at(i)), forms.at(i + 1));
        const QByteArray invite = written.toLatin1();
        const QByteArray callId = KitPbx::callIdOf(invite);
        QString ok;
        QVERIFY2(pbx.answered(sip, invite, &ok), qPrintable(QString::fromLatin1(pbx.seen.join("\n----\n")).right(3000)));
        QCOMPARE(uriOf(header(ok, QStringLiteral("To"))), uriOf(header(written, QStringLiteral("To"))));
        const QByteArray contact = "Contact: <sip:2002@" + pbx.from() + ">\r\n";
        const auto inCall = [&](const QByteArray &method, int cseq, const QByteArray &extra) {
            QByteArray request = KitPbx::within(invite, ok, method, cseq, branch.isEmpty() ? QByteArray() : branch + '-' + method + QByteArray::number(cseq));
            return request.insert(request.indexOf("Content-Length: "), extra);
        };
        const struct
        {
            QByteArray method;
            QByteArray extra;
            int answer;
        } requests[] = {
            {"INFO", "Content-Type: application/dtmf-relay\r\n", 200},
            {"OPTIONS", {}, 200},
            {"UPDATE", contact, 200},
            {"UPDATE", "Contact: <tel:2002>\r\n", 200},
            {"REFER", "Refer-To: <http://example.com/2003>\r\n", 400},
            {"INFO", {}, 200},
        };
        // An INFO of the call's Call-ID that names none of its dialogs (no To tag): 481, the call
        // goes on.
        QByteArray stray = KitPbx::within(invite, {}, "INFO", 7, branch.isEmpty() ? QByteArray() : branch + "-stray");
        QVERIFY(pbx.send(stray));
        QVERIFY(!pbx.wait("SIP/2.0 481 ", callId, "INFO").isEmpty());
        pbx.seen.clear();
        QCOMPARE(sip->callCount(), 1);
        int cseq = 1;
        for (const auto &r : requests) {
            QByteArray request = inCall(r.method, ++cseq, r.extra);
            QVERIFY(pbx.send(request));
            QVERIFY2(!pbx.wait("SIP/2.0 " + QByteArray::number(r.answer) + ' ', callId, r.method).isEmpty(),
                     qPrintable(r.method + ": " + QString::fromLatin1(pbx.seen.join("\n----\n")).right(2000)));
            pbx.seen.clear();
            QCOMPARE(sip->callCount(), 1);
        }
        QVERIFY(pbx.audio(25));
        // The user holds the call; the proxy asks for the account's credentials first, and the
        // hold goes out again signed, from the call's own address.
        QSignalSpy states(sip, &SIPManager::callStateChanged);
        sip->holdCall(sip->calls().first().callId);
        const QString hold = pbx.wait("INVITE ", callId);
        QVERIFY(!hold.isEmpty());
        const auto line = [](const QString &message, const char *name) {
            return QRegularExpression(QStringLiteral("\r\n(%1: [^\r]*)\r\n").arg(QLatin1String(name))).match(message).captured(1).toLatin1();
        };
        const QByteArray challenge = "SIP/2.0 407 Proxy Authentication Required\r\n" + line(hold, "Via") + "\r\n" + line(hold, "From") + "\r\n"
                                     + line(hold, "To") + "\r\n" + line(hold, "Call-ID") + "\r\n" + line(hold, "CSeq")
                                     + "\r\nProxy-Authenticate: Digest realm=\"keltrano.test\", nonce=\"n407\", algorithm=MD5\r\nContent-Length: 0\r\n\r\n";
        pbx.seen.clear();
        QVERIFY(pbx.send(challenge));
        QString signedHold;
        const auto signedOne = [&] {
            pbx.wait("INVITE ", callId, "INVITE", 0);
            for (const QByteArray &d : std::as_const(pbx.seen))
                if (d.startsWith("INVITE ") && d.contains("\r\nProxy-Authorization: "))
                    signedHold = QString::fromLatin1(d);
            return !signedHold.isEmpty();
        };
        if (!signs) {
            // Read by then: nothing signed went out, and the user ends the call.
            QVERIFY(registrarAnswered());
            QVERIFY2(!signedOne(), qPrintable(signedHold));
            for (const SIPCallInfo &call : sip->calls())
                sip->hangupCall(call.callId);
            QTRY_COMPARE(sip->callCount(), 0);
            QVERIFY(registrarAnswered());
            return;
        }
        QVERIFY2(QTest::qWaitFor(signedOne, 10000), qPrintable(QString::fromLatin1(pbx.seen.join("\n----\n")).right(2000)));
        QCOMPARE(header(signedHold, QStringLiteral("From")), header(hold, QStringLiteral("From")));
        QVERIFY(registrarAnswered());
        const int calls = sip->callCount();
        QVERIFY(pbx.send(inCall("BYE", ++cseq, {})));
        QVERIFY(!pbx.wait("SIP/2.0 200 ", callId, "BYE").isEmpty());
        QTRY_COMPARE(sip->callCount(), calls - 1);
        QVERIFY(registrarAnswered());
    }

    // One request from the registrar's address, over UDP.
    void answeredAsSipSays_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("answer"); // 180: the call is offered
        const QByteArray mixed = "Content-Type: multipart/mixed;boundary=b1\r\n";
        QTest::newRow("MESSAGE, 5 bytes of text") << QByteArray("MESSAGE") << QByteArray("Content-Type: text/plain\r\n") << QByteArray("hello") << 405;
        QTest::newRow("MESSAGE, no body") << QByteArray("MESSAGE") << QByteArray() << QByteArray() << 405;
        QTest::newRow("SUBSCRIBE presence, no Expires") << QByteArray("SUBSCRIBE") << QByteArray("Event: presence\r\nAccept: application/pidf+xml\r\n") << QByteArray() << 489;
        QTest::newRow("SUBSCRIBE presence, Expires -1") << QByteArray("SUBSCRIBE") << QByteArray("Event: presence\r\nExpires: -1\r\n") << QByteArray() << 489;
        QTest::newRow("SUBSCRIBE presence, Expires 60") << QByteArray("SUBSCRIBE") << QByteArray("Event: presence\r\nExpires: 60\r\n") << QByteArray() << 489;
        QTest::newRow("SUBSCRIBE presence;id, no Expires") << QByteArray("SUBSCRIBE") << QByteArray("o: presence;id=7\r\n") << QByteArray() << 489;
        QTest::newRow("SUBSCRIBE dialog, Expires 60") << QByteArray("SUBSCRIBE") << QByteArray("Event: dialog\r\nExpires: 60\r\n") << QByteArray() << 489;
        QTest::newRow("SUBSCRIBE, no Event") << QByteArray("SUBSCRIBE") << QByteArray("Expires: 60\r\n") << QByteArray() << 400;
        QTest::newRow("OPTIONS multipart, no boundary") << QByteArray("OPTIONS") << QByteArray("Content-Type: multipart/mixed\r\n") << QByteArray("x") << 400;
        QTest::newRow("OPTIONS multipart, empty boundary") << QByteArray("OPTIONS") << QByteArray("Content-Type: multipart/mixed;boundary=\"\"\r\n") << QByteArray("x") << 400;
        QTest::newRow("OPTIONS multipart, two boundaries") << QByteArray("OPTIONS") << QByteArray("Content-Type: multipart/mixed;boundary=b1;BOUNDARY=b2\r\n") << multipartBody("b1") << 400;
        QTest::newRow("OPTIONS multipart, no boundary, two Content-Types") << QByteArray("OPTIONS")
                                                                           << QByteArray("c: multipart/related\r\nContent-Type: multipart/mixed\r\n")
                                                                           << QByteArray("x") << 400;
        QTest::newRow("OPTIONS multipart, compact, no boundary") << QByteArray("OPTIONS") << QByteArray("c: multipart/related; type=\"application/sdp\"\r\n") << QByteArray("x") << 400;
        QTest::newRow("OPTIONS multipart, proper") << QByteArray("OPTIONS") << mixed << multipartBody("b1") << 200;
        QTest::newRow("OPTIONS multipart, spaced and capitalised") << QByteArray("OPTIONS") << QByteArray("Content-Type: Multipart/Mixed ; Boundary = b1\r\n") << multipartBody("b1") << 200;
        QTest::newRow("INFO multipart, other boundary") << QByteArray("INFO") << mixed << multipartBody("b2") << 400;
        QTest::newRow("INVITE multipart, quoted boundary") << QByteArray("INVITE") << QByteArray("Content-Type: multipart/mixed;boundary=\"b1\"\r\n") << multipartBody("b1") << 180;
        QTest::newRow("INVITE multipart, quoted boundary with a colon") << QByteArray("INVITE") << QByteArray("Content-Type: multipart/mixed; boundary=\"=_b:1\"\r\n") << multipartBody("=_b:1") << 180;
        QTest::newRow("INVITE multipart, other boundary") << QByteArray("INVITE") << QByteArray("Content-Type: multipart/mixed;boundary=b2\r\n") << multipartBody("b1") << 400;
        QTest::newRow("INVITE multipart, repeated boundary") << QByteArray("INVITE") << QByteArray("Content-Type: multipart/mixed;boundary=b1;boundary=b2\r\n") << multipartBody("b1") << 400;
        QTest::newRow("INVITE multipart, no closing boundary, one part") << QByteArray("INVITE") << mixed << QByteArray("--b1\r\nContent-Type: application/sdp\r\n\r\n" + kSdp) << 400;
        QTest::newRow("INVITE multipart, no boundary") << QByteArray("INVITE") << QByteArray("Content-Type: multipart/mixed\r\n") << multipartBody("b1") << 400;
        QTest::newRow("INVITE multipart, proper") << QByteArray("INVITE") << mixed << multipartBody("b1") << 180;
        QTest::newRow("INVITE multipart, parameter after the boundary") << QByteArray("INVITE") << QByteArray("Content-Type: multipart/mixed;boundary=b1;x-note=7\r\n") << multipartBody("b1") << 180;
        QTest::newRow("INVITE multipart, part headers unspaced") << QByteArray("INVITE") << mixed << multipartBody("b1", true, "content-type:application/sdp") << 180;
        QTest::newRow("INVITE multipart, part headers spaced out") << QByteArray("INVITE") << mixed << multipartBody("b1", true, "Content-Type:     application/sdp") << 180;
        QTest::newRow("INVITE multipart, epilogue") << QByteArray("INVITE") << mixed << QByteArray(multipartBody("b1") + "that was all\r\n") << 180;
        QTest::newRow("INVITE multipart, no closing boundary, two parts") << QByteArray("INVITE") << mixed << multipartBody("b1", false) << 180;
        QTest::newRow("INVITE multipart, the last part empty") << QByteArray("INVITE") << mixed
                                                               << QByteArray(multipartBody("b1").chopped(8) + "\r\n--b1\r\nContent-Type: text/plain\r\n\r\n\r\n--b1--\r\n")
                                                               << 400;
        // Parts beside the SDP that must be handled (the default, RFC 3261 20.11) are not read by
        // the engine: 415 naming SDP; an alternative to the SDP may be left unread.
        QTest::newRow("INVITE multipart, ISUP to be handled") << QByteArray("INVITE") << mixed
                                                              << multipartBody("b1", true, "Content-Type: application/sdp", "Content-Disposition: signal;handling=required\r\n")
                                                              << 415;
        QTest::newRow("INVITE multipart, ISUP of no disposition") << QByteArray("INVITE") << mixed
                                                                  << multipartBody("b1", true, "Content-Type: application/sdp", QByteArray()) << 415;
        QTest::newRow("INVITE multipart, ISUP optional, quoted") << QByteArray("INVITE") << mixed
                                                                 << multipartBody("b1", true, "Content-Type: application/sdp", "Content-Disposition: signal; handling=\"Optional\"\r\n")
                                                                 << 180;
        QTest::newRow("INVITE multipart/alternative, SDP or text") << QByteArray("INVITE") << QByteArray("Content-Type: multipart/alternative;boundary=b1\r\n")
                                                                   << QByteArray("--b1\r\nContent-Type: text/plain\r\n\r\na call\r\n--b1\r\nContent-Type: application/sdp\r\n\r\n"
                                                                                 + kSdp + "\r\n--b1--\r\n")
                                                                   << 180;
        // A multipart Content-Type over no body (none, or none that the stack reads without a
        // Content-Length): an INVITE without an offer.
        QTest::newRow("INVITE multipart, no body") << QByteArray("INVITE") << mixed << QByteArray() << 180;
        QTest::newRow("INVITE plain SDP") << QByteArray("INVITE") << QByteArray("Content-Type: application/sdp\r\n") << kSdp << 180;
        // A body read by one length and copied by another; bodies in an encoding (the stack
        // decodes deflate as the message arrives).
        const QByteArray sdpLength = "Content-Length: " + QByteArray::number(kSdp.size()) + "\r\n";
        QTest::newRow("INVITE, Content-Lengths that differ") << QByteArray("INVITE") << QByteArray("Content-Type: application/sdp\r\nContent-Length: 10\r\n")
                                                             << kSdp << 400;
        QTest::newRow("INVITE, Content-Length twice, the same") << QByteArray("INVITE") << QByteArray("Content-Type: application/sdp\r\n" + sdpLength)
                                                                << kSdp << 180;
        const QByteArray text = QByteArray("hello ").repeated(40);
        QTest::newRow("OPTIONS, deflate body") << QByteArray("OPTIONS") << QByteArray("Content-Type: text/plain\r\nContent-Encoding: deflate\r\n")
                                               << deflated(text) << 415;
        QTest::newRow("OPTIONS, deflate body cut short") << QByteArray("OPTIONS") << QByteArray("Content-Type: text/plain\r\nContent-Encoding: deflate\r\n")
                                                         << deflated(text).chopped(6) << 415;
        QTest::newRow("INVITE, deflate SDP") << QByteArray("INVITE") << QByteArray("Content-Type: application/sdp\r\nContent-Encoding: Deflate\r\n")
                                             << deflated(kSdp) << 415;
        QTest::newRow("OPTIONS, identity, then deflate") << QByteArray("OPTIONS")
                                                         << QByteArray("Content-Type: text/plain\r\nContent-Encoding: identity\r\nContent-Encoding: deflate\r\n")
                                                         << deflated(text) << 415;
        QTest::newRow("OPTIONS, compact deflate") << QByteArray("OPTIONS") << QByteArray("Content-Type: text/plain\r\ne: deflate\r\n")
                                                  << deflated(text).chopped(6) << 415;
        QTest::newRow("OPTIONS, identity") << QByteArray("OPTIONS") << QByteArray("Content-Type: text/plain\r\nContent-Encoding: identity\r\n")
                                           << text << 200;
        QTest::newRow("OPTIONS, an encoding and no body") << QByteArray("OPTIONS") << QByteArray("Content-Encoding: deflate\r\n") << QByteArray() << 200;
        // The engine subscribes to nothing outside its calls (RFC 6665 4.1.3).
        QTest::newRow("NOTIFY of a transfer, no call") << QByteArray("NOTIFY") << QByteArray("Event: refer\r\nSubscription-State: terminated\r\nContent-Type: message/sipfrag\r\n")
                                                       << QByteArray("SIP/2.0 200 OK\r\n") << 481;
        QTest::newRow("NOTIFY of messages waiting") << QByteArray("NOTIFY") << QByteArray("Event: message-summary\r\nSubscription-State: active\r\nContent-Type: application/simple-message-summary\r\n")
                                                    << QByteArray("Messages-Waiting: yes\r\n") << 481;
    }
    void answeredAsSipSays()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, answer);
        QUdpSocket pbx;
        QVERIFY(pbx.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        const QByteArray from = "127.0.0.1:" + QByteArray::number(pbx.localPort());
        const QByteArray target = ourHost.toString().toLatin1() + ':' + QByteArray::number(ourPort);
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        const QByteArray tag = udpTag();
        // A Content-Length among the row's headers follows the message's own, by which the stack
        // reads the body: the datagram stays one whole message (as the datagram check wants it),
        // and the row's length is the one liblinphone would copy the body by.
        QByteArray lengths;
        QByteArrayList others;
        for (const QByteArray &line : headers.split('\n')) {
            if (line.isEmpty())
                continue;
            (line.startsWith("Content-Length:") ? lengths : others.emplace_back()) += line + '\n';
        }
        QByteArray datagram = ::request(method, target, from, others.join(), body, tag);
        if (!lengths.isEmpty())
            datagram.insert(datagram.indexOf("\r\n\r\n") + 2, lengths);
        const QString got = answerTo(pbx, datagram, ourHost, ourPort);
        QVERIFY2(got.startsWith(QStringLiteral("SIP/2.0 %1 ").arg(answer)), qPrintable(got.isEmpty() ? QStringLiteral("no answer") : got));
        if (answer == 415 && !headers.contains("multipart/"))
            QVERIFY2(header(got, QStringLiteral("Accept-Encoding")) == QLatin1String("identity"), qPrintable(got));
        else if (answer == 415)
            QVERIFY2(header(got, QStringLiteral("Accept")) == QLatin1String("application/sdp"), qPrintable(got));
        if (answer == 405) {
            const QStringList allowed = header(got, QStringLiteral("Allow")).split(QLatin1Char(','), Qt::SkipEmptyParts);
            QVERIFY2(allowed.size() > 3 && !header(got, QStringLiteral("Allow")).contains(QLatin1String("MESSAGE")), qPrintable(got));
        }
        settle(pbx, incoming, method, answer, got, from, tag);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(sip->registrationState(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_SipDatagrams)
#include "tst_sipdatagrams.moc"
