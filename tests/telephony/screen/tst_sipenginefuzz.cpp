// The engine fuzz target as a fuzzing engineer relies on it: its replay of inputs reaches what they
// name (the call up after an input that ended or confused it, the engine's RTP port, the account's
// TLS connection, the registrar's answers), and its table of the RFCs' answers takes an answer as
// the engine gave it before each fix for a fault.
#include "SipAnswerTable.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

using SipAnswerTable::Context;

// The trace of one replay: each input's lines.
struct Replay
{
    // Stays -1 for a target that crashed or was killed, so a check for 0 fails on these as well as
    // on an exit code of the target's own.
    int exitCode = -1;
    // Standard output and standard error together. The tests show its last 3000 characters when a
    // run fails.
    QString output;
    QList<QStringList> inputs; // lines of input 1, 2, …
};

// Runs the fuzz target over `files` in a process of its own, so that a crash in the engine fails
// one test and does not end the test program, then splits the trace the target wrote into one list
// of lines per input. Each `environment` entry is a "NAME=value" line.
Replay replay(const QStringList &files, const QStringList &environment = {})
{
    Replay out;
    // The time in milliseconds is part of the name so that successive replays of one test run each
    // read their own trace and not the one before.
    const QString trace = QString::fromLocal8Bit(qgetenv("KT_TEST_TMP")) + QStringLiteral("/trace-%1.txt").arg(QDateTime::currentMSecsSinceEpoch());
    QProcess target;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KT_FUZZ_TRACE"), trace);
    // Split at the first '=' only, so a value may hold more of them: "A=b=c" sets A to "b=c".
    // These come after the system's environment and the trace path, and so replace a variable of
    // the same name.
    for (const QString &line : environment)
        env.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    target.setProcessEnvironment(env);
    target.setProcessChannelMode(QProcess::MergedChannels);
    target.start(QString::fromLocal8Bit(qgetenv("KT_BINARY_DIR")) + QStringLiteral("/fuzz/fuzz_sipengine"), files);
    // The limit is in milliseconds, four minutes for all the inputs of one replay together.
    if (!target.waitForFinished(240000))
        target.kill();
    // An exit code means something only after a normal exit, so a crash is turned into -1 here.
    out.exitCode = target.exitStatus() == QProcess::NormalExit ? target.exitCode() : -1;
    out.output = QString::fromUtf8(target.readAll());
    QFile file(trace);
    // A trace that cannot be opened leaves `inputs` empty. The callers compare its size with the
    // number of files they gave, and so fail there instead of reading past the end of the list.
    if (file.open(QIODevice::ReadOnly))
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            // A line beginning "input " opens a new list and is not kept itself. Lines before the
            // first one belong to no input and are dropped. A line end at the end of the trace
            // gives a last empty line, which matches none of the searches.
            if (line.startsWith(QLatin1String("input ")))
                out.inputs.append(QStringList());
            else if (!out.inputs.isEmpty())
                out.inputs.last() << line;
        }
    return out;
}

// The code of the engine's answer to the request the input sent with this CSeq method (its first
// such request), 0 when none came. `tls`: sent on the TLS connection.
int answerTo(const QStringList &lines, const QString &method, bool tls = false)
{
    // The two prefixes do not overlap: a request sent on the connection reads "sent tls OPTIONS
    // …", and "sent OPTIONS " does not match it, because "tls" stands where the method would.
    const QString sent = tls ? QStringLiteral("sent tls ") : QStringLiteral("sent ");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The space after the method keeps a longer word that begins with the same letters from
        // matching.
        if (!lines.at(i).startsWith(sent + method + u' '))
            continue;
        // The fields of a trace line are parted by " | ": the start of the message, its Call-ID,
        // its CSeq. value() gives an empty string for a field that is not there, so a short line
        // is no error.
        const QStringList parts = lines.at(i).split(QStringLiteral(" | "));
        const QString callId = parts.value(1), cseq = parts.value(2);
        // Only lines after the request are looked at, since an answer traced earlier cannot be to
        // it.
        for (qsizetype j = i + 1; j < lines.size(); ++j) {
            const QStringList answer = lines.at(j).split(QStringLiteral(" | "));
            const QRegularExpression start(tls ? QStringLiteral("^answer tls SIP/2.0 (\\d+) ") : QStringLiteral("^answer SIP/2.0 (\\d+) "));
            const auto m = start.match(answer.value(0));
            // Both Call-ID and CSeq must be those of the request, as other calls' answers stand in
            // the same trace. Codes below 200 are passed over: an INVITE answered 100, 180 and
            // then 482 gives 482.
            if (m.hasMatch() && answer.value(1) == callId && answer.value(2) == cseq && m.captured(1).toInt() >= 200)
                return m.captured(1).toInt();
        }
        // The first request of the method decides. A later one is not tried, even if it was
        // answered.
        return 0;
    }
    return 0;
}

// Writes the input into the test's temporary directory and returns its path, or an empty string if
// the file could not be opened or was not written whole. The callers must check for that before
// they start the target. The file is closed, and so complete, when this returns.
QString writeInput(const QString &name, const QByteArray &bytes)
{
    const QString path = QString::fromLocal8Bit(qgetenv("KT_TEST_TMP")) + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// A request as an input file holds it, with $ names in place of what is known only at replay. The
// tests put a number for $N themselves; the others stay in the file for the target. `dialog`
// brings the From, To and Call-ID lines, and it and `extra` must end each line with CRLF, as they
// are joined as they are.
QByteArray request(const QByteArray &method, const QByteArray &dialog, const QByteArray &cseq, const QByteArray &extra = {},
                   const QByteArray &via = "SIP/2.0/UDP $PBX;branch=z9hG4bK-t$N;rport")
{
    // The method is written in the request line and again in the CSeq, so the two agree. The
    // length is always 0: a caller that wants a body has to replace the last header together with
    // the blank line after it.
    return method + " sip:1001@$ENGINE SIP/2.0\r\nVia: " + via + "\r\nMax-Forwards: 70\r\n" + dialog + "CSeq: " + cseq + ' ' + method
           + "\r\nContact: <sip:2002@$PBX>\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// The tags and the Call-ID are names and not values, so the same bytes still fit the call when the
// target has had to set it up again with other ones.
const QByteArray kUpDialog = "From: <sip:2002@127.0.0.1>;tag=$UPFROM\r\nTo: <sip:1001@127.0.0.1>;tag=$UPTAG\r\nCall-ID: $UP\r\n";

// The dialogs the table's rows are judged in: a call up, one ringing (its INVITE the only
// transaction of its early dialog).
Context calls()
{
    // These values and the header blocks kUp and kRing describe the same two calls. Change a tag
    // or a Call-ID here and there together, or the rows' requests fall outside the dialogs they
    // are meant for.
    Context c;
    c.up.callId = "up1@127.0.0.1";
    c.up.farTag = "f1";
    c.up.engineTag = "e1";
    c.up.branch = "z9hG4bK-i1";
    c.up.live = true;
    // The rows' CSeq numbers are chosen around this one: 7 is below it and out of order, 11 and 12
    // are above it and so leave only the row's own fault in the message.
    c.up.highestTaken = 10;
    c.ring.callId = "ring2@127.0.0.1";
    c.ring.farTag = "f2";
    c.ring.engineTag = "e2";
    // The 487 that ends the ringing INVITE in the early-bye rows carries this same branch, which
    // marks it as the answer to that INVITE.
    c.ring.branch = "z9hG4bK-i2";
    c.ring.live = true;
    c.ring.early = true;
    return c;
}

// Puts a whole message together with a Content-Length counted from the body, so "v=0\r\n" gives 5
// and no body gives 0. `headers` must end in CRLF and must not bring a Content-Length of its own.
QByteArray message(const QByteArray &startLine, const QByteArray &headers, const QByteArray &body = {})
{
    return startLine + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// An answer to `request` with this status line: its Via, From, To (tagged), Call-ID and CSeq.
QByteArray answerOf(const QByteArray &request, const QByteArray &status, const QByteArray &extra = {}, const QByteArray &body = {})
{
    // The request is read with the table's own reader, so an answer is built from the headers as
    // the table sees them.
    const SipAnswerTable::Message m = SipAnswerTable::Message::read(request);
    QByteArray headers;
    for (const char *name : {"Via", "From", "To", "Call-ID", "CSeq"})
        for (const QByteArray &value : m.values(name))
            headers += QByteArray(name) + ": " + value + (qstrcmp(name, "To") == 0 && !value.contains("tag=") ? ";tag=e9" : "") + "\r\n";
    return message("SIP/2.0 " + status, headers + extra, body);
}

// The branch is neither that of the call up nor that of the ringing one, so a request with this
// Via is a transaction of its own. This block and those below end in CRLF and can be joined in any
// order.
const QByteArray kVia = "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-r1;rport\r\n";
// The To has no tag, so a request with these headers belongs to no dialog.
const QByteArray kOut = "From: <sip:2002@127.0.0.1>;tag=x1\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: o1@127.0.0.1\r\n";
// Written from the far side, as the engine receives it: the far tag f1 is in the From and the
// engine's tag e1 in the To.
const QByteArray kUp = "From: <sip:2002@127.0.0.1>;tag=f1\r\nTo: <sip:1001@127.0.0.1>;tag=e1\r\nCall-ID: up1@127.0.0.1\r\n";
// The ringing call in the same way, with far tag f2 and engine tag e2. Its INVITE has CSeq 1, so a
// further request of the caller's starts at 2.
const QByteArray kRing = "From: <sip:2003@127.0.0.1>;tag=f2\r\nTo: <sip:1001@127.0.0.1>;tag=e2\r\nCall-ID: ring2@127.0.0.1\r\n";

} // namespace

// Two kinds of test stand here. The first two replay files through the built fuzz target and read
// its trace, and need KT_TEST_TMP, KT_BINARY_DIR and, for the corpus, KT_SOURCE_DIR in the
// environment. The others call the answer table directly with messages made here and start no
// process. Qt Test fills the rows from the slot whose name ends in _data, then runs the test once
// for each row.
class tst_SipEngineFuzz : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // After an input that ends the call up or leaves its dialog as the engine does not know it, the
    // next input's request in that call reaches it: the target takes the engine's tag from its
    // answers to the call's own INVITE, sets up again a call whose dialog no longer answers, and
    // numbers each request above the last.
    void inDialogRequestReachesTheCallAfterAnInput_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<int>("firstAnswer"); // what the engine answers it
        // The Call-ID is that of the call up, but the From tag is new and the To has none. This
        // makes it a second INVITE under a used Call-ID, and not a re-INVITE of the call.
        const QByteArray newCall = "From: <sip:2002@127.0.0.1>;tag=n1\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: $UP\r\n";
        QTest::newRow("a new INVITE with its Call-ID (482, tagged anew)") << request("INVITE", newCall, "1") << 482;
        QTest::newRow("its caller's BYE") << request("BYE", kUpDialog, "$UPCSEQ") << 200;
        // The next input's $UPCSEQ has to come out above 90000. A number below it would be out of
        // order in the dialog and be refused, not answered 200.
        QTest::newRow("a request of its dialog numbered far above") << request("INFO", kUpDialog, "90000") << 200;
        // The 0 means that the first answer is not checked. It does not say that the engine keeps
        // silent.
        QTest::newRow("a BYE the stack cannot read whole (no Max-Forwards)")
            << request("BYE", kUpDialog, "$UPCSEQ").replace("Max-Forwards: 70\r\n", "Max-Forwards: x\r\n") << 0;
    }
    void inDialogRequestReachesTheCallAfterAnInput()
    {
        QFETCH(QByteArray, first);
        QFETCH(int, firstAnswer);
        // $N is filled differently in the two files, so their branches differ. With one branch,
        // the INFO of the second file could pass for a repeat of the INFO in the first. The names
        // begin with 1 and 2 because the replay goes by name.
        const QString a = writeInput(QStringLiteral("1-first"), QByteArray(first).replace("$N", "1"));
        // The body is put in by replacing the length and the blank line at once. The length is 24:
        // "Signal=5" with its line end is 10 bytes, "Duration=160" with its line end 14. Change
        // the number with the body.
        const QString b = writeInput(QStringLiteral("2-next"), request("INFO", kUpDialog, "$UPCSEQ", "Content-Type: application/dtmf-relay\r\n")
                                                               .replace("Content-Length: 0\r\n\r\n", "Content-Length: 24\r\n\r\nSignal=5\r\nDuration=160\r\n")
                                                               .replace("$N", "2"));
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        const Replay run = replay({a, b});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output.right(3000)));
        // Has to come before the lists are read by index below. A target that stopped after the
        // first input fails here.
        QCOMPARE(run.inputs.size(), 2);
        // The method is the first word of the request, so the search in the trace follows the row.
        if (firstAnswer)
            QCOMPARE(answerTo(run.inputs.at(0), first.left(first.indexOf(' '))), firstAnswer);
        // 200 shows that the request found a live dialog, whatever the first input did to the
        // call.
        QCOMPARE(answerTo(run.inputs.at(1), QStringLiteral("INFO")), 200);
    }

    // Inputs of the corpus reach the engine's RTP and RTCP ports (the ports its SDP names, bound by
    // the engine), its TLS connection to the registrar (the answers come back on it), and the
    // registrar's answers to its REGISTER (a challenge it signs the next REGISTER for).
    void corpusReachesMediaConnectionAndRegistrar()
    {
        const QDir corpus(QString::fromLocal8Bit(qgetenv("KT_SOURCE_DIR")) + QStringLiteral("/fuzz/corpus/fuzz_sipengine"));
        // Finds a corpus file by what it holds and not by its name: the first, in name order, that
        // has all the pieces, or an empty string when none has. The sorting keeps the choice the
        // same from one machine to the next.
        const auto first = [&](const QList<QByteArray> &pieces) {
            // (Of the seeds: a fault's input may hold the pieces and be answered otherwise.)
            for (const QString &name : corpus.entryList({QStringLiteral("seed-*")}, QDir::Files, QDir::Name)) {
                // A file that cannot be read is passed over. If no other one fits, the empty
                // result makes the test fail further down.
                QFile file(corpus.filePath(name));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = file.readAll();
                if (std::all_of(pieces.begin(), pieces.end(), [&](const QByteArray &piece) { return bytes.contains(piece); }))
                    return corpus.filePath(name);
            }
            return QString();
        };
        const QString media = first({"$RTP\x80", "$RTP"});
        const QString rtcp = first({"$RTCP\x80\xc8"});
        const QString tls = first({"$TLSOPTIONS ", "SIP/2.0/TLS"});
        const QString registrar = first({"$DO:NETWORK", "401 Unauthorized", "$REGCALLID"});
        // Checked before the replay, since an empty string would otherwise go to the target as a
        // file name.
        QVERIFY(!media.isEmpty() && !rtcp.isEmpty() && !tls.isEmpty() && !registrar.isEmpty());
        const Replay run = replay({media, rtcp, tls, registrar});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output.right(3000)));
        QCOMPARE(run.inputs.size(), 4);

        // (The replay runs its inputs in the order of their names.)
        QStringList lines;
        // The lines of all inputs are joined into one list in replay order, since the position of
        // a file in the arguments does not tell which list is its own.
        for (const QStringList &input : run.inputs)
            lines << input;
        const QString all = lines.join(u'\n');
        // Serves as a template: %1 becomes "rtp" or "rtcp". With the anchor before it and the
        // space after it, the one cannot match lines of the other.
        const QRegularExpression bound(QStringLiteral("^%1 \\d+ bytes to the engine's port \\d+ \\(bound\\)$"));
        QVERIFY2(!lines.filter(QRegularExpression(bound.pattern().arg(QStringLiteral("rtp")))).isEmpty(), qPrintable(all));
        QVERIFY2(!lines.filter(QRegularExpression(bound.pattern().arg(QStringLiteral("rtcp")))).isEmpty(), qPrintable(all));
        // A single packet sent to a port the engine had not bound fails the test, even when others
        // arrived.
        QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("\\(not bound\\)$"))).isEmpty(), qPrintable(all));
        bool answeredOnTheConnection = false;
        // Asked of each input apart, because answerTo() looks only at the first request of its
        // method in the list it gets. On the joined lines, an unanswered OPTIONS of one input
        // would hide an answered one of the next.
        for (const QStringList &input : run.inputs)
            answeredOnTheConnection = answeredOnTheConnection || answerTo(input, QStringLiteral("OPTIONS"), true) == 200;
        QVERIFY2(answeredOnTheConnection, qPrintable(all));
        // The challenge went back on the connection, and the engine signed its next REGISTER.
        const qsizetype challenge = lines.indexOf(QRegularExpression(QStringLiteral("^sent tls SIP/2.0 401 .* REGISTER$")));
        // Must hold before the next check, which cuts the list at this index.
        QVERIFY2(challenge >= 0, qPrintable(all));
        // Only the lines from the challenge on count, so a REGISTER that was signed earlier, for
        // another challenge, does not pass for the answer to this one.
        QVERIFY2(!lines.mid(challenge).filter(QRegularExpression(QStringLiteral("^request tls REGISTER .* \\| signed$"))).isEmpty(), qPrintable(all));
    }

    // Each row of the table, given the answer the engine gave before its fix, is a fault; given
    // the RFC's answer, none.
    void wrongAnswersAreFaults_data()
    {
        QTest::addColumn<QByteArray>("request");
        // An empty list stands for an engine that sent nothing, which is the fault in some rows
        // and the right answer in others.
        QTest::addColumn<QByteArrayList>("before"); // the engine's answers before the fix
        QTest::addColumn<QByteArrayList>("after");  // the RFC's answers
        // The name a fault begins with, before its ": ". It must be spelled as the table spells
        // it.
        QTest::addColumn<QString>("row");
        const QByteArray noCallId = message("OPTIONS sip:1001@127.0.0.1 SIP/2.0", kVia + "Max-Forwards: 70\r\nFrom: <sip:2002@127.0.0.1>;tag=x\r\n"
                                                                                          "To: <sip:1001@127.0.0.1>\r\nCSeq: 1 OPTIONS\r\n");
        QTest::newRow("no Call-ID") << noCallId << QByteArrayList{answerOf(noCallId, "200 OK")}
                                    << QByteArrayList{answerOf(noCallId, "400 Missing Call-ID Header Field")} << "mandatory-part";
        // "t" is the compact form of To, so the header is there twice although the two names
        // differ.
        const QByteArray twoTos = message("INFO sip:1001@127.0.0.1 SIP/2.0", kVia + kOut + "t: <sip:1001@127.0.0.1>\r\nCSeq: 1 INFO\r\n");
        QTest::newRow("a To twice") << twoTos << QByteArrayList{answerOf(twoTos, "200 OK")}
                                    << QByteArrayList{answerOf(twoTos, "400 Bad To Header Field")} << "mandatory-part";
        const QByteArray emptyHost = message("INVITE sip:1001@127.0.0.1 SIP/2.0", kVia + "From: <sip:2002@127.0.0.1>;tag=x\r\nTo: <sip:a@>\r\n"
                                                                                         "Call-ID: o2@127.0.0.1\r\nCSeq: 1 INVITE\r\n");
        QTest::newRow("a To of no host") << emptyHost << QByteArrayList{answerOf(emptyHost, "100 Trying"), answerOf(emptyHost, "180 Ringing")}
                                         << QByteArrayList{answerOf(emptyHost, "400 Bad To Header Field")} << "address-uri";
        const QByteArray uri = message("OPTIONS sip:@127.0.0.1 SIP/2.0", kVia + kOut + "CSeq: 1 OPTIONS\r\n");
        QTest::newRow("a Request-URI of an empty user") << uri << QByteArrayList{answerOf(uri, "200 OK")}
                                                        << QByteArrayList{answerOf(uri, "400 Bad Request")} << "request-uri";
        // A sequence number must be less than 2^31, so 2147483647 would be the last one allowed
        // and this is the first one over.
        const QByteArray cseq = message("OPTIONS sip:1001@127.0.0.1 SIP/2.0", kVia + kOut + "CSeq: 2147483648 OPTIONS\r\n");
        QTest::newRow("a CSeq of 2^31") << cseq << QByteArrayList{answerOf(cseq, "200 OK")} << QByteArrayList{answerOf(cseq, "400 Bad CSeq")}
                                        << "cseq-range";
        const QByteArray tcp = message("INVITE sip:1001@127.0.0.1 SIP/2.0", "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-r2\r\n" + kOut + "CSeq: 1 INVITE\r\n");
        QTest::newRow("a datagram's Via of TCP") << tcp << QByteArrayList{answerOf(tcp, "180 Ringing")}
                                                 << QByteArrayList{answerOf(tcp, "400 Bad Via Header Field")} << "via-transport";
        // An ACK is never answered, whatever is wrong with it. The right list is therefore empty,
        // and even a fitting 400 is the fault.
        const QByteArray ack = message("ACK sip:1001@127.0.0.1 SIP/2.0", kVia + "From: <sip:2002@127.0.0.1>\r\nTo: <sip:1001@127.0.0.1>\r\n"
                                                                                "Call-ID: o3@127.0.0.1\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\n");
        QTest::newRow("an ACK without a From tag") << ack << QByteArrayList{answerOf(ack, "400 Bad request")} << QByteArrayList{} << "ack-unanswered";
        // The Call-ID is that of the call up, the From tag another one, the To tag missing. The
        // number 11 lies above the call's 10, so the order of numbers is not what is wrong here.
        const QByteArray loop = message("INVITE sip:1001@127.0.0.1 SIP/2.0", kVia + "From: <sip:2002@127.0.0.1>;tag=n1\r\nTo: <sip:1001@127.0.0.1>\r\n"
                                                                                 "Call-ID: up1@127.0.0.1\r\nCSeq: 11 INVITE\r\n");
        QTest::newRow("a new INVITE with the call up's Call-ID") << loop << QByteArrayList{answerOf(loop, "180 Ringing")}
                                                                 << QByteArrayList{answerOf(loop, "482 Loop Detected")} << "new-invite-callid";
        const QByteArray earlyBye = message("BYE sip:1001@127.0.0.1 SIP/2.0", kVia + kRing + "CSeq: 2 BYE\r\n");
        // An answer to the ringing INVITE and not to the BYE: it has the INVITE's branch and its
        // CSeq 1. A BYE before the call is answered needs both, a 200 for itself and this one to
        // end the INVITE.
        const QByteArray ended = message("SIP/2.0 487 Request Terminated", "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-i2\r\n" + kRing + "CSeq: 1 INVITE\r\n");
        QTest::newRow("a BYE in the early dialog") << earlyBye << QByteArrayList{answerOf(earlyBye, "501 Not Implemented")}
                                                   << QByteArrayList{answerOf(earlyBye, "200 OK"), ended} << "early-bye";
        // The same request with only half of the right answer, to show that the row also looks for
        // the end of the INVITE.
        QTest::newRow("a BYE in the early dialog, its INVITE left ringing") << earlyBye << QByteArrayList{answerOf(earlyBye, "200 OK")}
                                                                            << QByteArrayList{answerOf(earlyBye, "200 OK"), ended} << "early-bye";
        const QByteArray lower = message("INFO sip:1001@127.0.0.1 SIP/2.0", kVia + kUp + "CSeq: 7 INFO\r\n");
        QTest::newRow("a request of the dialog numbered below its last") << lower << QByteArrayList{answerOf(lower, "200 OK")}
                                                                         << QByteArrayList{answerOf(lower, "500 Server Internal Error")} << "cseq-order";
        const QByteArray refer = message("REFER sip:1001@127.0.0.1 SIP/2.0", kVia + kUp + "CSeq: 11 REFER\r\nRefer-To: <sip:30>\r\n");
        QTest::newRow("a REFER to a target the stack cannot call") << refer << QByteArrayList{answerOf(refer, "202 Accepted")}
                                                                   << QByteArrayList{answerOf(refer, "400 Bad Refer-To Header Field")} << "refer-uncallable";
        // One letter in the CSeq differs from the method of the request line; all else is a good
        // INVITE.
        const QByteArray otherMethod = message("INVITE sip:1001@127.0.0.1 SIP/2.0", kVia + kOut + "CSeq: 1 INVITA\r\n");
        QTest::newRow("a CSeq of another method") << otherMethod << QByteArrayList{answerOf(otherMethod, "100 Trying"), answerOf(otherMethod, "180 Ringing")}
                                                  << QByteArrayList{answerOf(otherMethod, "400 Bad CSeq Header Field")} << "cseq-method";
        // From here to the tab in the To, the refusal is the fault and the 200 is right: a tab is
        // white space in SIP as much as a space is.
        const QByteArray tab = message("OPTIONS sip:1001@127.0.0.1 SIP/2.0", kVia + kOut + "CSeq: 1\tOPTIONS\r\n");
        QTest::newRow("a tab for white space") << tab << QByteArrayList{answerOf(tab, "400 Bad CSeq Header Field")}
                                               << QByteArrayList{answerOf(tab, "200 OK")} << "white-space";
        const QByteArray tabbedVia = message("OPTIONS sip:1001@127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP\t127.0.0.1:5070 ;\tbranch=z9hG4bK-r1\r\n" + kOut
                                                                                           + "CSeq: 1 OPTIONS\r\n");
        QTest::newRow("tabs in the Via") << tabbedVia << QByteArrayList{answerOf(tabbedVia, "400 Bad Via Header Field")}
                                         << QByteArrayList{answerOf(tabbedVia, "200 OK")} << "white-space";
        const QByteArray tabbedTo = message("OPTIONS sip:1001@127.0.0.1 SIP/2.0", kVia + "From: <sip:2002@127.0.0.1>;tag=x1\r\nTo: \"Desk\"\t<sip:1001@127.0.0.1>\r\n"
                                                                                          "Call-ID: o1@127.0.0.1\r\nCSeq: 1 OPTIONS\r\n");
        QTest::newRow("a tab in the To") << tabbedTo << QByteArrayList{answerOf(tabbedTo, "400 Bad To Header Field")}
                                         << QByteArrayList{answerOf(tabbedTo, "200 OK")} << "white-space";
        // CSeq 2 follows the INVITE's 1. The request has no body and so makes no offer: its 200
        // must have a Contact and must not bring an offer, as the next rows show.
        const QByteArray update = message("UPDATE sip:1001@127.0.0.1 SIP/2.0", kVia + kRing + "CSeq: 2 UPDATE\r\n");
        const QByteArray contact = "Contact: <sip:1001@127.0.0.1:5060>\r\n";
        QTest::newRow("an UPDATE in the early dialog") << update << QByteArrayList{} << QByteArrayList{answerOf(update, "200 OK", contact)}
                                                       << "early-update-answered";
        QTest::newRow("an UPDATE without an offer in the early dialog, 200 with an offer")
            << update << QByteArrayList{answerOf(update, "200 OK", contact + "Content-Type: application/sdp\r\n", "v=0\r\n")}
            << QByteArrayList{answerOf(update, "200 OK", contact)} << "early-update-answered";
        QTest::newRow("an UPDATE without an offer in the early dialog, 200 without a Contact") << update << QByteArrayList{answerOf(update, "200 OK")}
                                                                                             << QByteArrayList{answerOf(update, "200 OK", contact)}
                                                                                             << "early-update-answered";
        // The same UPDATE with an offer. The offer of the ringing INVITE still waits for its
        // answer, so a second one cannot be taken yet: 500 with a Retry-After is right, for which
        // the rows use 1, 3 and 10 seconds.
        const QByteArray offer = message("UPDATE sip:1001@127.0.0.1 SIP/2.0", kVia + kRing + "CSeq: 2 UPDATE\r\nContent-Type: application/sdp\r\n",
                                         "v=0\r\no=pbx 8 8 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 7000 RTP/AVP 0\r\n");
        QTest::newRow("an UPDATE with an offer in the early dialog, no answer") << offer << QByteArrayList{}
                                                                               << QByteArrayList{answerOf(offer, "500 Server Internal Error", "Retry-After: 3\r\n")}
                                                                               << "early-update-answered";
        QTest::newRow("an UPDATE with an offer in the early dialog, 500 without Retry-After")
            << offer << QByteArrayList{answerOf(offer, "500 Server Internal Error")}
            << QByteArrayList{answerOf(offer, "500 Server Internal Error", "Retry-After: 3\r\n")} << "early-update-answered";
        // A Retry-After that is there but empty counts as missing.
        QTest::newRow("an UPDATE with an offer in the early dialog, 500 with a Retry-After of nothing")
            << offer << QByteArrayList{answerOf(offer, "500 Server Internal Error", "Retry-After:\r\n")}
            << QByteArrayList{answerOf(offer, "500 Server Internal Error", "Retry-After: 10\r\n")} << "early-update-answered";
        QTest::newRow("an UPDATE with an offer in the early dialog, 200") << offer << QByteArrayList{answerOf(offer, "200 OK", contact)}
                                                                         << QByteArrayList{answerOf(offer, "500 Server Internal Error", "Retry-After: 1\r\n")}
                                                                         << "early-update-answered";
        // 491 is for the other case, in which the side that answers has an offer of its own still
        // open.
        QTest::newRow("an UPDATE with an offer in the early dialog, 491") << offer << QByteArrayList{answerOf(offer, "491 Request Pending")}
                                                                         << QByteArrayList{answerOf(offer, "500 Server Internal Error", "Retry-After: 1\r\n")}
                                                                         << "early-update-answered";
        // CSeq 3, since the UPDATE or PRACK before it took 2. Its answers are those of the
        // early-bye row; what differs is the state of the dialog, which the test sets from the
        // row's name.
        const QByteArray byeAfterUpdate = message("BYE sip:1001@127.0.0.1 SIP/2.0", kVia + kRing + "CSeq: 3 BYE\r\n");
        QTest::newRow("a BYE in the early dialog after an UPDATE") << byeAfterUpdate << QByteArrayList{answerOf(byeAfterUpdate, "501 Not Implemented")}
                                                                   << QByteArrayList{answerOf(byeAfterUpdate, "200 OK"), ended} << "early-bye-after-update";
        QTest::newRow("a BYE in the early dialog after a PRACK, its INVITE left ringing")
            << byeAfterUpdate << QByteArrayList{answerOf(byeAfterUpdate, "200 OK")} << QByteArrayList{answerOf(byeAfterUpdate, "200 OK"), ended}
            << "early-bye-after-update";
        const QByteArray tel = message("REFER sip:1001@127.0.0.1 SIP/2.0", kVia + kUp + "CSeq: 12 REFER\r\nRefer-To: <tel:+15550100>\r\n");
        QTest::newRow("a REFER to a tel: number") << tel << QByteArrayList{answerOf(tel, "400 Bad Refer-To Header Field")}
                                                  << QByteArrayList{answerOf(tel, "202 Accepted")} << "refer-tel";
        // Judged by the same row as the number above, with another right answer: with every line
        // taken a 486 is accepted, while a 400 would call a readable number bad.
        const QByteArray local = message("REFER sip:1001@127.0.0.1 SIP/2.0", kVia + kUp + "CSeq: 12 REFER\r\nRefer-To: tel:(555)\r\n");
        QTest::newRow("a REFER to a tel: number of separators, while every line is taken") << local << QByteArrayList{answerOf(local, "400 Bad request")}
                                                                                         << QByteArrayList{answerOf(local, "486 Busy Here")} << "refer-tel";
    }
    // Judges each row three times: the wrong answers with all rows on, the right answers with all
    // rows on, and the wrong answers with the default set of rows.
    void wrongAnswersAreFaults()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArrayList, before);
        QFETCH(QByteArrayList, after);
        QFETCH(QString, row);
        // Made anew for each row, so the flag set below does not carry over to the next one.
        Context c = calls();
        // (That row is the early-bye row's after an UPDATE or PRACK of the caller's in the dialog.)
        c.ring.answeredInEarly = row == QLatin1String("early-bye-after-update");
        // Picks out the answers that belong to this request. judge() gets them beside the full
        // list, as some rows also need an answer to another request, such as the 487 to the INVITE
        // when a BYE is judged.
        const auto mine = [&](const QByteArrayList &answers) {
            QList<QByteArray> out;
            for (const QByteArray &a : answers)
                if (SipAnswerTable::answers(a, request))
                    out << a;
            return out;
        };
        const QStringList faults = SipAnswerTable::judge(request, mine(before), before, c, {});
        // The ": " after the name matters: without it "early-bye" would also match a fault of
        // "early-bye-after-update". Faults of other rows may stand beside it.
        QVERIFY2(!faults.filter(QRegularExpression(u'^' + row + QStringLiteral(": "))).isEmpty(), qPrintable(faults.join(u'\n')));
        const QStringList none = SipAnswerTable::judge(request, mine(after), after, c, {});
        // Stricter than the check above: the right answers must raise no fault of any row.
        QVERIFY2(none.isEmpty(), qPrintable(none.join(u'\n')));
        // A row the engine does not answer yet is off by default, and only then (none is).
        const QStringList byDefault = SipAnswerTable::judge(request, mine(before), before, c, SipAnswerTable::kRowsOffUntilFixed);
        // Works both ways. A row in the off list must find nothing by default, and a row outside
        // it must find its fault, so the list cannot keep a row without this test telling.
        QCOMPARE(byDefault.isEmpty(), SipAnswerTable::kRowsOffUntilFixed.contains(row.toLatin1()));
    }

    // What the engine sends of its own: a signature under another name than the account's, a
    // provisional answer that makes a dialog without a Contact, a challenge answered in another
    // algorithm than it asked for.
    void ownMessagesAgainstTheTable_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("row"); // empty: no fault
        QTest::newRow("signed as the account") << message("BYE sip:2002@127.0.0.1 SIP/2.0", kVia + kUp + "CSeq: 3 BYE\r\n"
                                                            "Proxy-Authorization: Digest username=\"1001\", realm=\"r\", nonce=\"a1\", uri=\"sip:2002@127.0.0.1\", response=\"0\", algorithm=SHA-256\r\n")
                                               << QString();
        // The Digest names no algorithm either. The check asks only that the row's own fault be
        // among those found, so another one beside it would not matter.
        QTest::newRow("signed as the number called") << message("BYE sip:2002@127.0.0.1 SIP/2.0", kVia + kUp + "CSeq: 3 BYE\r\n"
                                                                  "Proxy-Authorization: Digest username=\"+15550100\", realm=\"r\", nonce=\"a1\", uri=\"x\", response=\"0\"\r\n")
                                                     << "account-signs";
        // The name is the account's, so what is wrong is the algorithm: the test's context says
        // that this call was challenged for SHA-256 in realm r.
        QTest::newRow("signed in MD5 after a SHA-256 challenge") << message("INVITE sip:2002@127.0.0.1 SIP/2.0", kVia + kUp + "CSeq: 4 INVITE\r\n"
                                                                              "Proxy-Authorization: Digest username=\"1001\", realm=\"r\", nonce=\"a1\", uri=\"x\", response=\"0\", algorithm=MD5\r\n")
                                                                 << "challenge-algorithm";
        QTest::newRow("a 180 with a Contact") << message("SIP/2.0 180 Ringing", kVia + kRing + "CSeq: 1 INVITE\r\nContact: <sip:1001@127.0.0.1>\r\n") << QString();
        // Differs from the row above by the missing Contact alone. The To has a tag, so this 180
        // makes an early dialog.
        QTest::newRow("a 180 without a Contact") << message("SIP/2.0 180 Ringing", kVia + kRing + "CSeq: 1 INVITE\r\n") << "contact-in-provisional";
    }
    void ownMessagesAgainstTheTable()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QString, row);
        Context c = calls();
        // Keyed by Call-ID, then by kind and realm in the form challengesOf() gives: "proxy:r"
        // fits a Proxy-Authorization for realm "r". Without this entry there would be no challenge
        // to hold the MD5 signature against.
        c.challenged.insert("up1@127.0.0.1", {{"proxy:r", "SHA-256"}});
        const QStringList faults = SipAnswerTable::judgeOwn(sent, c, {});
        if (row.isEmpty())
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        else
            QVERIFY2(!faults.filter(QRegularExpression(u'^' + row + QStringLiteral(": "))).isEmpty(), qPrintable(faults.join(u'\n')));
        // Each row is on by default.
        QCOMPARE(SipAnswerTable::judgeOwn(sent, c, SipAnswerTable::kRowsOffUntilFixed), faults);
    }

    // Requests the rows hold nothing of, where an answer that looks like a row's fault is right:
    // a tab in a header the 400 does not name, or in one wrong for another reason; a CSeq of
    // another method with a tab; a REFER to a number while every line is taken; an UPDATE
    // numbered below the dialog's last, or one requiring an option.
    void rowsHoldOnlyWhereTheirReadingIsSure_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArrayList>("answers");
        QTest::addColumn<bool>("stream"); // on the account's TLS connection
        // After the branch come three tabs and a piece of a request line. The 400 is right because
        // of that piece, so the tabs must not be taken for its cause.
        const QByteArray junkVia = message("INVITE sip:1001@127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-e\t\t\tINVITE sip:1001@127.0.0.1 SIP/2.0\r\n"
                                                                                       + kOut + "CSeq: 1 INVITE\r\n");
        QTest::newRow("a Via wrong beside its tabs") << junkVia << QByteArrayList{answerOf(junkVia, "400 Bad Via Header Field")} << false;
        // The tabs are in the Via, but the 400 names the To, whose host is broken. The white-space
        // row may judge only the header the answer names.
        const QByteArray badTo = message("OPTIONS sip:1001@127.0.0.1 SIP/2.0", "Via: \tSIP/2.0/UDP\t127.0.0.1:5070;branch=z9hG4bK-r1\r\n"
                                                                                 "From: <sip:2002@127.0.0.1>;tag=x1\r\nTo: <sip:1001@127.0.0.t: 1>\r\n"
                                                                                 "Call-ID: o1@127.0.0.1\r\nCSeq: 0 OPTIONS\r\n");
        QTest::newRow("tabs in the Via, a To of a space") << badTo << QByteArrayList{answerOf(badTo, "400 Bad To Header Field")} << false;
        // The tab would be allowed, but INFO is not the method of this OPTIONS, and that is reason
        // enough for the 400.
        const QByteArray otherMethod = message("OPTIONS sip:1001@127.0.0.1 SIP/2.0", kVia + kOut + "CSeq: 1\tINFO\r\n");
        QTest::newRow("a CSeq of another method after a tab") << otherMethod << QByteArrayList{answerOf(otherMethod, "400 Bad CSeq Header Field")} << false;
        const QByteArray tel = message("REFER sip:1001@127.0.0.1 SIP/2.0", kVia + kUp + "CSeq: 12 REFER\r\nRefer-To: <tel:+15550100>\r\n");
        QTest::newRow("a REFER to a number, every line taken") << tel << QByteArrayList{answerOf(tel, "486 Busy Here")} << false;
        // An unknown required option is refused before the number in Refer-To comes into play, so
        // neither 202 nor 486 can be asked for.
        const QByteArray required = message("REFER sip:1001@127.0.0.1 SIP/2.0", kVia + kUp + "CSeq: 12 REFER\r\nRefer-To: <tel:+15550100>\r\nRequire: x-y\r\n");
        QTest::newRow("a REFER to a number requiring an option") << required << QByteArrayList{answerOf(required, "420 Bad Extension")} << false;
        // The number equals the INVITE's 1 and so is not above the last one. That makes 500 right,
        // even though this UPDATE has no offer and the answer no Retry-After.
        const QByteArray lower = message("UPDATE sip:1001@127.0.0.1 SIP/2.0", kVia + kRing + "CSeq: 1 UPDATE\r\n");
        QTest::newRow("an UPDATE in the early dialog numbered as its INVITE") << lower << QByteArrayList{answerOf(lower, "500 Server Internal Error")} << false;
        const QByteArray offer = message("UPDATE sip:1001@127.0.0.1 SIP/2.0", kVia + kRing + "CSeq: 2 UPDATE\r\nRequire: x-y\r\nContent-Type: application/sdp\r\n", "v=0\r\n");
        QTest::newRow("an UPDATE in the early dialog requiring an option") << offer << QByteArrayList{answerOf(offer, "420 Bad Extension")} << false;
        // The top Via has no readable address to send an answer to, so silence is no fault here.
        // In the literal, the escape \xf2 ends before the G because G is no hexadecimal digit; a
        // digit or a letter from a to f there would be drawn into it.
        const QByteArray unanswerable = message("UPDATE sip:1001@127.0.0.1 SIP/2.0", "Via: SIP/2. sip:1001@127.0.0.1 SIP/2.0\r\n"
                                                                                     "Via: SIP/2.0/UDP 127.0.0.1:50\xf2\xf2G4bK-e27;rport\r\n" + kRing + "CSeq: 2 UPDATE\r\n");
        QTest::newRow("an UPDATE in the early dialog of top Via names nowhere to answer, unanswered") << unanswerable << QByteArrayList{} << false;
        // (RFC 3261 25.1: a user may hold '?' and ';'.)
        const QByteArray question = message("INVITE sip:1001@127.0.0.1 SIP/2.0", kVia + "From: <sip:?002@127.0.0.1>;tag=x5\r\nTo: <sip:1001@127.0.0.1>\r\n"
                                                                                        "Call-ID: o5@127.0.0.1\r\nCSeq: 1 INVITE\r\n");
        QTest::newRow("a From whose user begins with a question mark, rung")
            << question << QByteArrayList{answerOf(question, "100 Trying"), answerOf(question, "180 Ringing")} << false;
        // Uses the call's Call-ID and tags but writes the To out, as kUp has a readable one. With
        // the To unreadable, a 400 that names it is right whatever Refer-To holds.
        const QByteArray unreadableTo = message("REFER sip:1001@127.0.0.1 SIP/2.0", kVia + "From: <sip:2002@127.0.0.1>;tag=f1\r\n"
                                                "To: <s\xff\xff\xffz9hG4bK-o19401@127.0.0.1>;tag=e1\r\nCall-ID: up1@127.0.0.1\r\n"
                                                "CSeq: 12 REFER\r\nRefer-To: <tel:+15550100>\r\n");
        QTest::newRow("a REFER to a number, its To unreadable")
            << unreadableTo << QByteArrayList{answerOf(unreadableTo, "400 Bad To Header Field")} << false;
        const QByteArray unreadableVia = message("REFER sip:1001@127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-r1;rport=\x01\r\n"
                                                 + kUp + "CSeq: 12 REFER\r\nRefer-To: <tel:+4930998>\r\n");
        QTest::newRow("a REFER to a number, its Via unreadable")
            << unreadableVia << QByteArrayList{answerOf(unreadableVia, "400 Bad Via Header Field")} << false;
        // Two messages in one write on the connection, of one branch: the answer is the second's.
        const QByteArray second = message("OPTIONS sip:1001@127.0.0.1 SIP/2.0", "Via: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-e533;rport\r\n"
                                                                                "Max-Forwards: 70\r\n" + kOut + "CSeq: 1 OPTIONS\r\n");
        // The From line runs into what was a Max-Forwards header, and kOut adds a From of its own,
        // so this message has two. Branch, Call-ID and CSeq are those of the second message, so
        // the 200 to that one fits this one as well.
        const QByteArray first = message("OPTIONS sip:1001@127.0.0.1 SIP/2.0", "Via: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-e533;rport\r\n"
                                                                               "From: <sip:2002@127.0.0.1>;tag=ax-Forwards: 70\r\n" + kOut
                                                                               + "CSeq: 1 OPTIONS\r\n");
        // The quote in the Contact is never closed, so the message cannot be read with certainty.
        // The tab in the CSeq is then no proof that the 400 is wrong.
        const QByteArray openQuote = message("INFO sip:1001@127.0.0.1 SIP/2.0", kVia + kUp + "CSeq: 5\tINFO\r\nContact:\t\"Far ESubscription-State: active\r\n");
        QTest::newRow("a tab in the CSeq, a Contact whose quoted name does not end")
            << openQuote << QByteArrayList{answerOf(openQuote, "400 Bad CSeq Header Field")} << false;
        // Only here to build the 200 from. The ACK has the same branch, Call-ID and CSeq text, so
        // the repeated 200 looks like an answer to it, and the row for answered ACKs must not take
        // it for one.
        const QByteArray invite = message("INVITE sip:1001@127.0.0.1 SIP/2.0", kVia + kRing + "CSeq: 1 INVITE\r\n");
        const QByteArray ackOfInvite = message("ACK sip:1001@127.0.0.1 SIP/2.0", kVia + kRing + "Max-Forwards: 70\r\nCSeq: 1 INVITE\r\n");
        QTest::newRow("an ACK whose CSeq names its INVITE, the INVITE's 200 sent again")
            << ackOfInvite << QByteArrayList{answerOf(invite, "200 OK")} << false;
        // The two messages are joined to one request, as one write on the connection carries them.
        // It is the one row judged as a stream.
        QTest::newRow("two OPTIONS of one branch in one write on the connection, the first of two Froms")
            << first + second << QByteArrayList{answerOf(second, "200 OK")} << true;
    }
    void rowsHoldOnlyWhereTheirReadingIsSure()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArrayList, answers);
        QFETCH(bool, stream);
        Context c = calls();
        c.overStream = stream;
        // Together with the next line, the last numbers the far side used. The REFERs with 12 are
        // above 11, the UPDATEs with 2 above 1, and the UPDATE with 1 is not.
        c.up.farHighest = 11;
        c.ring.farHighest = 1;
        // The answers go in both as the request's own and as all that were sent, without a filter
        // by answers(). The rows have to hold back even when an answer to another message is put
        // before them as this one's.
        const QStringList faults = SipAnswerTable::judge(request, answers, answers, c, {});
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // The algorithm each realm of a challenge asks for, as the engine answers it (RFC 8760 2.4:
    // the topmost one it can answer); a challenge this reading is not sure of holds nothing.
    void challengesReadAsTheEngineAnswersThem_data()
    {
        QTest::addColumn<QByteArray>("challenges");
        QTest::addColumn<QString>("asked"); // "<kind>:<realm>=<algorithm>", space-separated; "?": not sure
        // The algorithm is in small letters and is expected back as SHA-256, so case makes no
        // difference to the reading.
        const QByteArray sha = "Proxy-Authenticate: Digest realm=\"k\", nonce=\"a1\", algorithm=sha-256, qop=\"auth\"\r\n";
        const QByteArray md5 = "Proxy-Authenticate: Digest realm=\"k\", nonce=\"a2\", algorithm=MD5\r\n";
        QTest::newRow("SHA-256 before MD5") << sha + md5 << "proxy:k=SHA-256";
        QTest::newRow("MD5 before SHA-256") << md5 + sha << "proxy:k=MD5";
        // A Digest challenge without an algorithm means MD5. The kind "www" comes from the
        // header's name.
        QTest::newRow("no algorithm") << QByteArray("WWW-Authenticate: Digest realm=\"k\", nonce=\"a3\"\r\n") << "www:k=MD5";
        // A challenge without a nonce cannot be answered, so it is passed over and the next one
        // for the realm counts, even though MD5 stood on top.
        QTest::newRow("one without a nonce first") << "Proxy-Authenticate: Digest realm=\"k\", algorithm=MD5\r\n" + sha << "proxy:k=SHA-256";
        QTest::newRow("an algorithm the engine has not first") << "Proxy-Authenticate: Digest realm=\"k\", nonce=\"a4\", algorithm=SHA-512-256\r\n" + md5
                                                              << "proxy:k=MD5";
        // SHA-256 would do, but "auth-int" is not offered beside "auth", so the choice falls to
        // the MD5 challenge below it.
        QTest::newRow("a protection other than auth first") << "Proxy-Authenticate: Digest realm=\"k\", nonce=\"a5\", algorithm=SHA-256, qop=\"auth-int\"\r\n" + md5
                                                           << "proxy:k=MD5";
        // Each realm has its own choice. The expected text lists j before k although k came first,
        // because the map is walked in the order of its keys.
        QTest::newRow("two realms") << sha + "Proxy-Authenticate: Digest realm=\"j\", nonce=\"a6\", algorithm=MD5\r\n" << "proxy:j=MD5 proxy:k=SHA-256";
        // The words after the realm are no parameter, so the whole reading is given up, although
        // the second challenge is in order.
        QTest::newRow("one of words beside its parameters first")
            << "Proxy-Authenticate: Digest realm=\"k\", noip:3003@127.0.0.1:5070>\r\n" + sha << "?";
    }
    void challengesReadAsTheEngineAnswersThem()
    {
        QFETCH(QByteArray, challenges);
        QFETCH(QString, asked);
        // The status line is 407 in each row, also in the one with WWW-Authenticate: the kind is
        // taken from the header and not from the code.
        const SipAnswerTable::Message m = SipAnswerTable::Message::read(message("SIP/2.0 407 Proxy Authentication Required", kVia + kUp + "CSeq: 4 INVITE\r\n" + challenges));
        // Set by challengesOf(). It begins as false, so a reading that is not confirmed counts as
        // unsure.
        bool readable = false;
        const QMap<QByteArray, QByteArray> read = SipAnswerTable::challengesOf(m, &readable);
        QStringList got;
        for (auto it = read.cbegin(); it != read.cend(); ++it)
            got << QString::fromLatin1(it.key() + '=' + it.value());
        // What the map holds is ignored when the reading is not sure, so a partly read challenge
        // compares as "?".
        QCOMPARE(readable ? got.join(u' ') : QStringLiteral("?"), asked);
    }
};

// Gives the tests an application object without a GUI, so they run on a machine without a display.
QTEST_GUILESS_MAIN(tst_SipEngineFuzz)
#include "tst_sipenginefuzz.moc"
