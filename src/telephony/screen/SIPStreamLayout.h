#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The engine takes audio calls only, and liblinphone 5.1 is to read no other stream: it keeps
// streams of its own for an offer's video and text (and none for what it cannot name), and crashed
// rendering them or counting their statistics once the user answered (an offer of audio, video and
// real-time text; one of 20 streams; one whose first stream was not its audio). So an SDP the
// stack is given holds one stream, the audio the engine takes, and what liblinphone writes back is
// laid out again as the far end wrote its session (RFC 3264 6 and 8: the same m-lines in the same
// order, every stream the engine does not take declined in its place with port 0, its media, its
// transport and the formats offered).
//
// These are the SDP texts alone, read as the stack reads them (belle-sdp's own parser, on the text
// up to its first NUL as liblinphone hands it over); SIPDialogStreams keeps a layout per dialog.
class SIPStreamLayout
{
public:
    // One m-line of the far end's session: its media and transport as written, and its formats.
    struct Line
    {
        QByteArray media;
        QByteArray proto;
        QByteArray formats; // space-separated, as written
    };
    // The far end's m-lines, and which of them is the engine's audio.
    struct Layout
    {
        QList<Line> lines;
        int audio = -1;
    };
    // A codec as an SDP names it (rtpmap, or the static table of RFC 3551): name in lower case.
    struct Codec
    {
        QByteArray name;
        int rate = 0;
        int channels = 1;
        bool isNull() const { return name.isEmpty(); }
        bool operator==(const Codec &other) const = default;
    };

    // What the stack can answer an offered audio stream with, as its core has it: the sound
    // codecs the core has enabled (telephone-event and comfort noise carry none) and the SRTP
    // suites it offers and accepts (mediastreamer2's MSCryptoSuite values; none without SRTP).
    struct Capabilities
    {
        QList<Codec> codecs;
        QList<int> suites;
    };

    struct Reduction
    {
        QByteArray sdp;      // what the stack is given: the session with the audio alone
        Layout layout;       // the far end's session
        QString why;         // why there is none the stack can be given; empty when there is
        int warning = 0;     // the Warning code of a refused offer (RFC 3261 20.43)
        bool changed = false; // the SDP given is not the one written
    };

    // The far end's SDP reduced to the audio the engine takes. An offer keeps the audio of the
    // session so far (`previous`, the layout's audio before) while it can be taken, else the first
    // one that can be taken: an audio stream with a port, in RTP, in a codec of `capabilities`
    // and, in a secure profile, with keys of one of its suites (liblinphone answers any other with
    // port 0, or refuses the call). An answer to ours (`answerAt` >= 0) keeps the stream where we
    // offered the audio, taken or refused (liblinphone reads the refusal). Session lines that name
    // streams left out (the media identifications of a=group) name only those kept.
    static Reduction reduce(const QByteArray &sdp, const Capabilities &capabilities, int answerAt = -1, int previous = -1);

    // liblinphone's SDP (its audio alone) laid out as `layout`; an offer of ours (`reorder`) lists
    // `first` (the codec in use) first among its audio formats. The SDP unchanged when it is
    // laid out already (a retransmission, a request signed again), or holds anything but one audio
    // stream.
    static QByteArray expand(const QByteArray &ours, const Layout &layout, const Codec &first);

    // The first codec of the SDP's audio stream that carries sound (not telephone-event) and that
    // it names: the one liblinphone sends with once this SDP is the answer.
    static Codec leadingCodec(const QByteArray &sdp);

    // The number of m-lines of the SDP's text, and of streams the stack's parser reads in it
    // (-1: it reads no session at all).
    static int writtenStreams(const QByteArray &sdp);
    static int readStreams(const QByteArray &sdp);

    // Whether an SDP that the stack reads has exactly one stream, of audio.
    static bool readsAsOneAudio(const QByteArray &sdp);

    // The index of the first m-line of audio that is not declined (port 0): where an SDP of ours
    // holds the audio; 0 when none is.
    static int liveAudioIndex(const QByteArray &sdp);
};
