#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// One SIP message as the soak reads the engine's (start line, headers unfolded and named in full,
// body) or builds its own (start line, headers in order, body; SoakGenerator writes it out).
class SoakMessage
{
public:
    using Header = QPair<QByteArray, QByteArray>;

    static SoakMessage parse(const QByteArray &bytes);
    // The full name of a compact header name (v → Via); others as they are.
    static QByteArray fullName(const QByteArray &name);

    bool valid() const { return !startLine.isEmpty(); }
    bool isRequest() const { return !startLine.startsWith("SIP/2.0 "); }
    QByteArray method() const;      // a request's method
    int code() const;               // a response's status code
    QByteArray requestUri() const;

    // The first value of a header (full name, any case), or empty.
    QByteArray header(const QByteArray &name) const;
    QList<QByteArray> headerValues(const QByteArray &name) const;
    bool has(const QByteArray &name) const { return !headerValues(name).isEmpty(); }
    void setHeader(const QByteArray &name, const QByteArray &value);
    void removeHeader(const QByteArray &name);
    void add(const QByteArray &name, const QByteArray &value) { headers.append({name, value}); }

    QByteArray callId() const { return header("Call-ID"); }
    QByteArray branch() const;                         // the top Via's branch
    QByteArray fromTag() const { return param(header("From"), "tag"); }
    QByteArray toTag() const { return param(header("To"), "tag"); }
    quint32 cseq() const { return header("CSeq").split(' ').value(0).toUInt(); }
    QByteArray cseqMethod() const { return header("CSeq").simplified().split(' ').value(1); }
    // The URI of an address header's first value (<...> or bare).
    static QByteArray addressUri(const QByteArray &value);
    // A parameter of a header value (after the address, if any), or empty.
    static QByteArray param(const QByteArray &value, const QByteArray &name);

    QByteArray startLine;
    QList<Header> headers;
    QByteArray body;
    QByteArray raw;
};
