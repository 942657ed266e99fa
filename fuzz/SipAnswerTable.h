#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>

// The answers RFC 3261 (and 3311, 3515, 8760) gives to requests a peer may send the engine, as a
// table of rows the engine fuzz target checks each of the engine's answers against: a request
// that lacks a part the stack needs gets no 1xx or 2xx, a request of a dialog with a lower CSeq no
// 2xx, a BYE in an early dialog 200 and its INVITE 487, and so on. Each row reads the request as
// written, with its own plain reading of the header block (never the screen's or the stack's),
// and holds only where that reading is unambiguous. Plain functions over bytes, so that a test
// can give a row the answer the engine gave before its fix.
namespace SipAnswerTable {

// A dialog of a call the target set up, as the target knows it.
struct Dialog
{
    QByteArray callId;
    QByteArray farTag;     // the caller's (From) tag
    QByteArray engineTag;  // the engine's (To) tag
    QByteArray branch;     // of its INVITE
    bool live = false;     // the engine shows the call (up, held or ringing)
    bool early = false;    // ringing, not answered
    bool answeredInEarly = false; // an UPDATE or PRACK of the caller's in the early dialog took an answer
    qint64 highestTaken = -1;     // the highest CSeq number of a request in it the engine took (2xx)
    qint64 farHighest = -1;       // the highest CSeq number the far end sent with its Call-ID before
};

struct Context
{
    Dialog up;
    Dialog ring;
    bool overStream = false;   // the request came on the account's TLS connection
    bool streamClosed = false; // and that connection was closed after it
    bool retransmission = false; // a request of the branch and method of one sent before
    // The algorithm the far end's last challenge asks for in each realm ("proxy:<realm>" or
    // "www:<realm>" to "MD5", "SHA-256"), by Call-ID (challengesOf).
    QMap<QByteArray, QMap<QByteArray, QByteArray>> challenged;
};

// A message's parts as written: its first line, its header lines (folds joined, in order, the
// name as written) and its body.
struct Message
{
    QByteArray startLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool whole = false; // a header block that ends, each line of it "name: value"

    static Message read(const QByteArray &bytes);
    // The values of a header by its full or compact name, in any case.
    QByteArrayList values(const char *name, const char *compact = nullptr) const;
    QByteArray value(const char *name, const char *compact = nullptr) const { return values(name, compact).value(0); }
    bool isRequest() const;
    QByteArray method() const;
    int code() const; // a response's status code, 0 for a request
    QByteArray topBranch() const;
    QByteArray tagOf(const char *name, const char *compact) const;
};

// The rows written before the engine answers them as the RFCs ask (a row for a fault found, while
// its fix is under way): checked only when KT_FUZZ_ALL_ROWS is set, and by the table's test; each
// goes on by leaving this list. Empty while the engine answers every row.
extern const QSet<QByteArray> kRowsOffUntilFixed;

// The rows the engine's answers to `request` break: `answers` are those that name it (its top
// Via's branch, or its Call-ID and CSeq), `others` every answer the engine sent meanwhile.
// `rowsOff` are left out. Each fault reads "row: what was wrong".
QStringList judge(const QByteArray &request, const QList<QByteArray> &answers, const QList<QByteArray> &others,
                  const Context &context, const QSet<QByteArray> &rowsOff);
// The rows a message the engine sent of its own (a request, or an answer to a request of the
// far end) breaks.
QStringList judgeOwn(const QByteArray &message, const Context &context, const QSet<QByteArray> &rowsOff);
// The algorithm each realm of a challenge asks to be answered in (RFC 8760 2.4: the topmost one
// of the realm the client can answer: Digest, with a realm and a nonce, MD5 or SHA-256, a qop of
// auth or none), by "proxy:<realm>" or "www:<realm>"; `readable` false when a challenge is not in
// a form this reading is sure of (the row then holds nothing for that answer).
QMap<QByteArray, QByteArray> challengesOf(const Message &answer, bool *readable);
// Whether `answer` names `request` (its top Via's branch, else its Call-ID and CSeq).
bool answers(const QByteArray &answer, const QByteArray &request);
// The rows by name, for the test and the target's trace.
QByteArrayList rowNames();

} // namespace SipAnswerTable
