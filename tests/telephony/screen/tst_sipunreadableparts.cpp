#include "SIPLinphoneBackend.h"
#include "SIPManager.h"
#include "SipDatagramKit.h"
#include "SipTestUtil.h"
#include "SippProcess.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

// Requests from the registrar's address (or from anywhere, naming a call under way) that lack a
// part SIP makes mandatory, give one twice, or give one the stack's parser cannot read whole (a
// URI of no host or an empty user, a Call-ID of nothing, a Via of another transport than the
// datagram came on), against the real engine: each is answered 400 naming the part before the
// stack reads it (an ACK dropped), the same again when it is sent again, its To copied as written;
// the engine lives, answers OPTIONS within a second after, and offers no call.
class tst_SipUnreadableParts : public QObject
{
    Q_OBJECT
    SIPManager *sip = nullptr;
    SIPLinphoneBackend *stack = nullptr;
    SippProcess server;
    QTemporaryDir sounds;
    QHostAddress ourHost;
    quint16 ourPort = 0;
    int sent = 0;

    QByteArray target() const { return ourHost.toString().toLatin1() + ':' + QByteArray::number(ourPort); }
    QByteArray nextTag() { return "part" + QByteArray::number(QCoreApplication::applicationPid()) + 'x' + QByteArray::number(++sent); }

    // The first answer (not 100) that `socket` got, or gets within `ms`, to the request of this top
    // Via branch; what it read is kept in `seen`.
    static QString answerTo(QUdpSocket &socket, QByteArrayList &seen, const QByteArray &branch, int ms)
    {
        QString found;
        const QRegularExpression via(QStringLiteral("\r\nVia: [^\r]*;branch=%1[;\r]").arg(QRegularExpression::escape(QString::fromLatin1(branch))),
                                     QRegularExpression::CaseInsensitiveOption);
        (void)QTest::qWaitFor([&] {
            while (socket.hasPendingDatagrams())
                seen << socket.receiveDatagram().data();
            for (const QByteArray &d : std::as_const(seen)) {
                const QString text = QString::fromLatin1(d);
                if (text.startsWith(QLatin1String("SIP/2.0 ")) && !text.startsWith(QLatin1String("SIP/2.0 100 ")) && via.match(text).hasMatch()) {
                    found = text;
                    return true;
                }
            }
            return false;
        }, ms);
        return found;
    }

    // A plain OPTIONS from the registrar's address is answered 200 within a second.
    bool optionsAnswered(KitPbx &pbx)
    {
        const QByteArray tag = nextTag();
        QByteArrayList seen;
        return pbx.send(request("OPTIONS", target(), pbx.from(), {}, {}, tag))
               && answerTo(pbx.sip, seen, "z9hG4bK-" + tag, 1000).startsWith(QLatin1String("SIP/2.0 200 "));
    }

    // Sends `datagram` twice from `socket`; each copy gets `answer` with `reason` (0: none), and,
    // `screened`, before the stack reads it, with the To as written and a tag (none when the
    // request has none); the engine answers the registrar's OPTIONS within a second after. Empty
    // when all holds, else what went wrong.
    QString refusedTwice(QUdpSocket &socket, KitPbx &pbx, const QByteArray &datagram, int answer, const QString &reason, bool screened = true)
    {
        const QString unfolded = KitPbx::unfolded(datagram);
        const QByteArray branch = QRegularExpression(QStringLiteral(";branch=([^;\r]*)"), QRegularExpression::CaseInsensitiveOption)
                                      .match(unfolded).captured(1).toLatin1();
        // (An empty one as none.)
        const QString to = QRegularExpression(QStringLiteral("\r\nTo:[ \t]*([^\r]*)")).match(unfolded).captured(1).trimmed();
        for (int copy = 1; copy <= 2; ++copy) {
            QByteArrayList seen;
            const quint64 dropped = stack->droppedDatagrams();
            if (socket.writeDatagram(datagram, ourHost, ourPort) != datagram.size())
                return QStringLiteral("not sent");
            if (answer == 0) {
                if (!QTest::qWaitFor([&] { return stack->droppedDatagrams() > dropped; }, 10000))
                    return QStringLiteral("copy %1 was read by the stack").arg(copy);
                if (!optionsAnswered(pbx) || !answerTo(socket, seen, branch, 0).isEmpty())
                    return QStringLiteral("copy %1 answered, or OPTIONS not after it: %2").arg(copy).arg(QString::fromLatin1(seen.join("\n----\n")));
                continue;
            }
            const QString got = answerTo(socket, seen, branch, 10000);
            const QString expected = QStringLiteral("SIP/2.0 %1 %2").arg(answer).arg(reason).trimmed();
            if (reason.isEmpty() ? !got.startsWith(expected + QLatin1Char(' ')) : got.section(QLatin1String("\r\n"), 0, 0) != expected)
                return QStringLiteral("copy %1: not %2 but: %3").arg(copy).arg(expected, QString::fromLatin1(seen.join("\n----\n")));
            const QString answeredTo = header(got, QStringLiteral("To"));
            if (!screened ? !answeredTo.contains(QLatin1String(";tag="))
                          : to.isEmpty() ? !answeredTo.isEmpty() : (!answeredTo.startsWith(to) || !answeredTo.contains(QLatin1String(";tag="))))
                return QStringLiteral("copy %1: its To is %2, not %3 with a tag").arg(copy).arg(answeredTo, to);
            if (stack->droppedDatagrams() - dropped != (screened ? 1u : 0u))
                return QStringLiteral("copy %1 was %2 by the stack").arg(copy).arg(QLatin1String(screened ? "read" : "not read"));
            if (!optionsAnswered(pbx))
                return QStringLiteral("OPTIONS not answered within 1 s after copy %1").arg(copy);
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        sip = speakingEngine(&stack, sounds);
        QVERIFY(sip);
        QVERIFY(startAndRegister(sip, server));
        QVERIFY(engineAddress(server, &ourHost, &ourPort));
    }
    void cleanupTestCase()
    {
        sip->stop();
        server.stop();
    }

    // Each row's regular expressions and their replacements, in turn, applied to a plain request
    // from the registrar's address; sent as written and, where its branch has RFC 3261's cookie,
    // with an RFC 2543 branch too.
    void partsAnsweredBeforeTheStack_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QStringList>("forms");
        QTest::addColumn<int>("answer"); // 0: none (an ACK, or no Via to answer by)
        QTest::addColumn<QString>("reason");
        const QString to = QStringLiteral("\r\nTo: [^\r]*");
        const QString from = QStringLiteral("\r\nFrom: [^\r]*");
        const QString callId = QStringLiteral("\r\nCall-ID: [^\r]*");
        const QString cseq = QStringLiteral("\r\nCSeq: [^\r]*");
        const QString via = QStringLiteral("\r\nVia: SIP/2.0/UDP ");
        struct Form
        {
            const char *name;
            QStringList forms;
            const char *reason; // null: the request is taken as its plain twin
        };
        const QList<Form> forms = {
            {"To <sip:a@>", {to, QStringLiteral("\r\nTo: <sip:a@>")}, "Bad To Header Field"},
            {"To <sip:@127.0.0.1>", {to, QStringLiteral("\r\nTo: <sip:@127.0.0.1>")}, "Bad To Header Field"},
            {"To sip:a@", {to, QStringLiteral("\r\nTo: sip:a@")}, "Bad To Header Field"},
            {"To <sips:@127.0.0.1>", {to, QStringLiteral("\r\nTo: <sips:@127.0.0.1>")}, "Bad To Header Field"},
            {"To of an empty port", {to, QStringLiteral("\r\nTo: <sip:1001@127.0.0.1:>")}, "Bad To Header Field"},
            {"To empty", {to, QStringLiteral("\r\nTo: ")}, "Bad To Header Field"},
            {"To twice", {to, QStringLiteral("\r\nTo: <sip:1001@127.0.0.1>\r\nTo: <sip:1002@127.0.0.1>")}, "Bad To Header Field"},
            {"no To", {to, QString()}, "Missing To Header Field"},
            {"From <sip:a@>", {from, QStringLiteral("\r\nFrom: <sip:a@>;tag=f1")}, "Bad From Header Field"},
            {"From <sip:@127.0.0.1>", {from, QStringLiteral("\r\nFrom: <sip:@127.0.0.1>;tag=f1")}, "Bad From Header Field"},
            {"From sip:a@", {from, QStringLiteral("\r\nFrom: sip:a@;tag=f1")}, "Bad From Header Field"},
            {"From twice", {from, QStringLiteral("\r\nFrom: <sip:2002@127.0.0.1>;tag=f1\r\nFrom: <sip:2003@127.0.0.1>;tag=f2")}, "Bad From Header Field"},
            {"no From", {from, QString()}, "Missing From Header Field"},
            {"Call-ID empty", {callId, QStringLiteral("\r\nCall-ID: ")}, "Bad Call-ID Header Field"},
            {"Call-ID twice", {callId, QStringLiteral("\r\nCall-ID: a@127.0.0.1\r\nCall-ID: b@127.0.0.1")}, "Bad Call-ID Header Field"},
            {"no Call-ID", {callId, QString()}, "Missing Call-ID Header Field"},
            {"no Call-ID, an upper-case branch", {callId, QString(), QStringLiteral(";branch=z9hG4bK-"), QStringLiteral(";BRANCH=Z9HG4BK-")},
             "Missing Call-ID Header Field"},
            {"CSeq without a method", {cseq, QStringLiteral("\r\nCSeq: 1")}, "Bad CSeq Header Field"},
            {"CSeq not a number", {cseq, QStringLiteral("\r\nCSeq: x @METHOD@")}, "Bad CSeq Header Field"},
            {"CSeq twice", {cseq, QStringLiteral("\r\nCSeq: 1 @METHOD@\r\nCSeq: 2 @METHOD@")}, "Bad CSeq Header Field"},
            {"no CSeq", {cseq, QString()}, "Missing CSeq Header Field"},
            {"Via TCP", {via, QStringLiteral("\r\nVia: SIP/2.0/TCP ")}, "Bad Via Header Field"},
            {"Via WS", {via, QStringLiteral("\r\nVia: SIP/2.0/WS ")}, "Bad Via Header Field"},
            {"Via SCTP", {via, QStringLiteral("\r\nVia: SIP/2.0/SCTP ")}, "Bad Via Header Field"},
            {"a second Via of no host", {QStringLiteral("\r\nMax-Forwards: "), QStringLiteral("\r\nVia: SIP/2.0/UDP ;branch=z9hG4bK-x\r\nMax-Forwards: ")},
             "Bad Via Header Field"},
            // RFC 3261 8.1.1.5: the CSeq names the request's own method (7.1: case-sensitive).
            {"CSeq of another method", {cseq, QStringLiteral("\r\nCSeq: 1 INVITA")}, "Bad CSeq Header Field"},
            {"CSeq of the method in lower case", {cseq, QStringLiteral("\r\nCSeq: 1 @LOWER@")}, "Bad CSeq Header Field"},
            // The Request-URI, which the screen already reads as the stack does.
            {"a Request-URI of an empty user", {QStringLiteral("^(\\w+) sip:1001@"), QStringLiteral("\\1 sip:@")}, "Bad Request"},
            {"a Request-URI of no host", {QStringLiteral("^(\\w+) sip:1001@[^ ]*"), QStringLiteral("\\1 sip:1001@")}, "Bad Request"},
            {"a Request-URI of an empty port", {QStringLiteral("^(\\w+) sip:1001@([^: ]*):[^ ]*"), QStringLiteral("\\1 sip:1001@\\2:")}, "Bad Request"},
            // Their legal neighbours.
            {"CSeq of its method after two spaces", {cseq, QStringLiteral("\r\nCSeq: 1  @METHOD@")}, nullptr},
            {"To <sip:127.0.0.1> (no user)", {to, QStringLiteral("\r\nTo: <sip:127.0.0.1>")}, nullptr},
            {"To sip:1001@127.0.0.1 (bare)", {to, QStringLiteral("\r\nTo: sip:1001@127.0.0.1")}, nullptr},
            {"From sip:2002@127.0.0.1 (bare)", {from, QStringLiteral("\r\nFrom: sip:2002@127.0.0.1;tag=f1")}, nullptr},
            {"Via udp in lower case", {via, QStringLiteral("\r\nVia: SIP/2.0/udp ")}, nullptr},
        };
        for (const Form &form : forms) {
            const int answer = form.reason ? 400 : 200;
            QTest::addRow("OPTIONS, %s", form.name) << QByteArray("OPTIONS") << form.forms << answer << QString::fromLatin1(form.reason);
        }
        // The INVITEs that ended the program, and the ACKs of them, dropped.
        for (const int i : {0, 1, 2, 15, 21, 22, 23, 25}) {
            QTest::addRow("INVITE, %s", forms.at(i).name) << QByteArray("INVITE") << forms.at(i).forms << 400 << QString::fromLatin1(forms.at(i).reason);
            QTest::addRow("ACK, %s", forms.at(i).name) << QByteArray("ACK") << forms.at(i).forms << 0 << QString();
        }
        // An ACK the stack's own check of a request's headers refuses (it answered 400, and an ACK
        // is never answered): dropped.
        const QString maxForwards = QStringLiteral("\r\nMax-Forwards: [^\r]*");
        QTest::newRow("ACK, no Max-Forwards") << QByteArray("ACK") << QStringList{maxForwards, QString()} << 0 << QString();
        QTest::newRow("ACK, Max-Forwards not a number") << QByteArray("ACK") << QStringList{maxForwards, QStringLiteral("\r\nMax-Forwards: x")} << 0 << QString();
        QTest::newRow("ACK, Max-Forwards after a no-break space") << QByteArray("ACK") << QStringList{maxForwards, QStringLiteral("\r\nMax-Forwards:\u00a070")}
                                                                 << 0 << QString();
        QTest::newRow("ACK, From without a tag") << QByteArray("ACK") << QStringList{from, QStringLiteral("\r\nFrom: <SIP:A@127.0.0.1>")} << 0 << QString();
        QTest::newRow("ACK, From of an empty tag") << QByteArray("ACK") << QStringList{from, QStringLiteral("\r\nFrom: <sip:2002@127.0.0.1>;tag=")} << 0 << QString();
        // Without a Via there is nowhere to answer.
        QTest::newRow("OPTIONS, no Via") << QByteArray("OPTIONS") << QStringList{QStringLiteral("\r\nVia: [^\r]*"), QString()} << 0 << QString();
    }
    void partsAnsweredBeforeTheStack()
    {
        QFETCH(QByteArray, method);
        QFETCH(QStringList, forms);
        QFETCH(int, answer);
        QFETCH(QString, reason);
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        QSignalSpy incoming(sip, &SIPManager::incomingCall);
        const bool invite = method == "INVITE";
        QString row = QString::fromLatin1(request(method, target(), pbx.from(), invite ? "Content-Type: application/sdp\r\n" : "",
                                                  invite ? pbx.sdp() : QByteArray(), "@TAG@"));
        const QString unmatched = rewrite(&row, QStringList(forms)
                                                    .replaceInStrings(QStringLiteral("@METHOD@"), QString::fromLatin1(method))
                                                    .replaceInStrings(QStringLiteral("@LOWER@"), QString::fromLatin1(method.toLower())));
        QVERIFY2(unmatched.isEmpty(), qPrintable(unmatched));
        // (The RFC 2543 one first: belle-sip's own matcher of such requests read the parts unchecked.)
        QStringList written{row};
        if (row.contains(QLatin1String(";branch=z9hG4bK-@TAG@")))
            written.prepend(QString(row).replace(QLatin1String(";branch=z9hG4bK-@TAG@"), QLatin1String(";branch=m5314-@TAG@")));
        for (QString text : std::as_const(written)) {
            text.replace(QLatin1String("@TAG@"), QString::fromLatin1(nextTag()));
            const QString failure = refusedTwice(pbx.sip, pbx, text.toLatin1(), answer, reason, answer != 200);
            QVERIFY2(failure.isEmpty(), qPrintable(text.section(QLatin1String("\r\n"), 0, 0) + (text.contains(QLatin1String("m5314")) ? " (RFC 2543): " : ": ") + failure));
        }
        QCOMPARE(incoming.size(), 0);
        QCOMPARE(sip->callCount(), 0);
        QCOMPARE(sip->registrationState(), 2);
    }

    // A call under way: a stranger's requests naming its Call-ID, with such parts, are answered
    // as the registrar's are (a re-INVITE whose Via names TCP, sent twice, ended the program),
    // and the call goes on: the far end's OPTIONS in it answered, its BYE ending it.
    void partsInACallAnsweredBeforeTheStack_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QStringList>("forms");
        QTest::addColumn<QString>("reason");
        const QString to = QStringLiteral("\r\nTo: [^\r]*");
        QTest::newRow("OPTIONS, To <sip:a@>") << QByteArray("OPTIONS") << QStringList{to, QStringLiteral("\r\nTo: <sip:a@>")} << QStringLiteral("Bad To Header Field");
        QTest::newRow("INVITE, To <sip:@127.0.0.1>") << QByteArray("INVITE") << QStringList{to, QStringLiteral("\r\nTo: <sip:@127.0.0.1>")}
                                                    << QStringLiteral("Bad To Header Field");
        QTest::newRow("re-INVITE, Via TCP") << QByteArray("INVITE") << QStringList{QStringLiteral("\r\nVia: SIP/2.0/UDP "), QStringLiteral("\r\nVia: SIP/2.0/TCP ")}
                                           << QStringLiteral("Bad Via Header Field");
    }
    void partsInACallAnsweredBeforeTheStack()
    {
        QFETCH(QByteArray, method);
        QFETCH(QStringList, forms);
        QFETCH(QString, reason);
        KitPbx pbx;
        QVERIFY(pbx.open(ourHost, ourPort));
        const QByteArray invite = pbx.plainInvite(target(), nextTag());
        const QByteArray callId = KitPbx::callIdOf(invite);
        QString ok;
        QVERIFY2(pbx.answered(sip, invite, &ok), qPrintable(QString::fromLatin1(pbx.seen.join("\n----\n")).right(3000)));
        QUdpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        const QByteArray strangerAt = "127.0.0.2:" + QByteArray::number(stranger.localPort());
        // In the call: its Call-ID and its tags.
        QString row = QString::fromLatin1(KitPbx::within(invite, ok, method, 7, "z9hG4bK-" + nextTag()));
        row.replace(QRegularExpression(QStringLiteral("\r\nVia: SIP/2.0/UDP [^;]*")), QStringLiteral("\r\nVia: SIP/2.0/UDP ") + QString::fromLatin1(strangerAt));
        QVERIFY(rewrite(&row, forms).isEmpty());
        QVERIFY(row.contains(QString::fromLatin1(callId)));
        const QString failure = refusedTwice(stranger, pbx, row.toLatin1(), 400, reason);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(sip->callCount(), 1);
        pbx.seen.clear();
        QVERIFY(pbx.send(KitPbx::within(invite, ok, "OPTIONS", 8, KitPbx::branch("OPTIONS", callId))));
        QVERIFY(!pbx.wait("SIP/2.0 200 ", callId, "OPTIONS", 1000).isEmpty());
        QVERIFY(pbx.send(KitPbx::within(invite, ok, "BYE", 9, KitPbx::branch("BYE", callId))));
        QVERIFY(!pbx.wait("SIP/2.0 200 ", callId, "BYE").isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(sip->callCount(), 0, 10000);
    }
};

QTEST_MAIN(tst_SipUnreadableParts)
#include "tst_sipunreadableparts.moc"
