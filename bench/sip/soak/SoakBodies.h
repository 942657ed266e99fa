#pragma once

#include "SoakGenerator.h"
#include "SoakRandom.h"

#include <QByteArray>

// Well-formed bodies with odd but legal contents: SDP offers and answers (sessions and media with
// lines a real peer may send; every address a loopback one), multipart bodies, sipfrag,
// message-summary, DTMF relay, presence, text.
class SoakBodies
{
public:
    struct Body
    {
        QByteArray type; // the Content-Type value
        QByteArray bytes;
    };
    enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };

    explicit SoakBodies(const SoakGenerator &generator) : m_g(generator) {}

    // An offer: its session lines and 1 to 20 streams of the inventory's media kinds (audio among
    // them, first unless a stream before it is allowed; the others declined, or with a port when
    // that is allowed), each with attributes of the inventory. A re-offer keeps the session's
    // `layout` (its kinds in the order of its m-lines, RFC 3264 8) and may add a stream at the end.
    QByteArray sdpOffer(SoakRandom &r, Direction direction, quint64 version, const QList<QByteArray> &layout = {}) const;
    // The media kinds of an SDP's m-lines, in order.
    static QList<QByteArray> layoutOf(const QByteArray &sdp);
    // An answer to the engine's offer: its m-lines in order, audio with one of its formats.
    QByteArray sdpAnswer(SoakRandom &r, const QByteArray &offer, Direction direction, quint64 version) const;
    // The SDP wrapped as a multipart body (with a matching boundary unless that shape is allowed
    // and chosen), or as it is.
    Body withSdp(SoakRandom &r, const QByteArray &sdp) const;
    Body sipfrag(SoakRandom &r, int code) const;
    Body messageSummary(SoakRandom &r) const;
    Body dtmf(SoakRandom &r) const;
    Body presence(SoakRandom &r) const;
    Body text(SoakRandom &r) const;
    // Something for a request that takes any body (INFO, OPTIONS, MESSAGE, PUBLISH, …), or none.
    Body anyBody(SoakRandom &r) const;
    // Many short lines (a body to send without Content-Length when that shape is allowed).
    Body manyLines(SoakRandom &r) const;

    // The direction an offer asked for (from its a= lines), and the one to answer it with.
    static Direction directionOf(const QByteArray &sdp);
    static Direction answerTo(Direction offered);

private:
    QByteArray audioLines(SoakRandom &r, Direction direction, const QList<int> &formats) const;
    // A stream of that kind from the inventory (its m-line and the lines it needs).
    QByteArray streamOf(SoakRandom &r, const QByteArray &kind) const;
    // Some attribute lines of the inventory for that level ("session" or "media") and kind.
    QByteArray attributes(SoakRandom &r, const QString &level, const QByteArray &kind, int most, const QByteArray &have) const;

    const SoakGenerator &m_g;
};
