#include "SIPStreamLayout.h"

#include <belle-sip/belle-sdp.h>
#include <belle-sip/belle-sip.h>
#include <mediastreamer2/ms_srtp.h>

#include <QByteArrayList>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {
// The transports of the audio liblinphone can take here (it compares them as written): RTP in
// either profile, plain or with SRTP keys (the engine offers SRTP as a potential configuration).
constexpr const char *kTakenProtos[] = {"RTP/AVP", "RTP/AVPF", "RTP/SAVP", "RTP/SAVPF"};
// ... of which these carry SRTP, with its keys in a=crypto lines (RFC 4568).
constexpr const char *kSecureProtos[] = {"RTP/SAVP", "RTP/SAVPF"};

// The SDP's text as liblinphone hands it to the stack's parser: a C string.
QByteArray asRead(const QByteArray &sdp)
{
    const qsizetype nul = sdp.indexOf('\0');
    return nul < 0 ? sdp : sdp.left(nul);
}

// The text's lines, each with its line end, grouped into the session's and each stream's (an
// m= line and what follows it).
struct Text
{
    QByteArrayList session;
    QList<QByteArrayList> streams;
};

Text split(const QByteArray &sdp)
{
    Text text;
    for (qsizetype at = 0; at < sdp.size();) {
        qsizetype end = sdp.indexOf('\n', at);
        end = end < 0 ? sdp.size() : end + 1;
        const QByteArray line = sdp.mid(at, end - at);
        if (line.startsWith("m="))
            text.streams.append(QByteArrayList{line});
        else if (text.streams.isEmpty())
            text.session.append(line);
        else
            text.streams.last().append(line);
        at = end;
    }
    return text;
}

QByteArray withoutLineEnd(const QByteArray &line)
{
    qsizetype size = line.size();
    while (size > 0 && (line.at(size - 1) == '\n' || line.at(size - 1) == '\r'))
        --size;
    return line.left(size);
}

QByteArray lineEnd(const QByteArray &line)
{
    return line.mid(withoutLineEnd(line).size());
}

// An m= line's fields: media, port, transport, formats.
QByteArrayList fieldsOf(const QByteArray &mline)
{
    QByteArrayList fields = withoutLineEnd(mline).mid(2).split(' ');
    fields.removeAll(QByteArray());
    return fields;
}

int portOf(const QByteArrayList &fields)
{
    return fields.size() > 1 ? fields.at(1).split('/').first().toInt() : 0;
}

QByteArray attributeValue(const QByteArray &line, const char *name)
{
    const QByteArray prefix = QByteArray("a=") + name + ':';
    return line.startsWith(prefix) ? withoutLineEnd(line).mid(prefix.size()).trimmed() : QByteArray();
}

QByteArray midOf(const QByteArrayList &stream)
{
    for (const QByteArray &line : stream)
        if (const QByteArray mid = attributeValue(line, "mid"); !mid.isEmpty())
            return mid;
    return {};
}

// RFC 3551's static payload types that name an audio codec.
SIPStreamLayout::Codec staticCodec(int number)
{
    struct Static
    {
        int number;
        const char *name;
        int rate;
        int channels;
    };
    static const Static table[] = {{0, "pcmu", 8000, 1},   {3, "gsm", 8000, 1},    {4, "g723", 8000, 1},   {5, "dvi4", 8000, 1},
                                   {6, "dvi4", 16000, 1},  {7, "lpc", 8000, 1},    {8, "pcma", 8000, 1},   {9, "g722", 8000, 1},
                                   {10, "l16", 44100, 2},  {11, "l16", 44100, 1},  {12, "qcelp", 8000, 1}, {13, "cn", 8000, 1},
                                   {14, "mpa", 90000, 1},  {15, "g728", 8000, 1},  {16, "dvi4", 11025, 1}, {17, "dvi4", 22050, 1},
                                   {18, "g729", 8000, 1}};
    for (const Static &s : table)
        if (s.number == number)
            return {s.name, s.rate, s.channels};
    return {};
}

// The codec a format of a stream names: its rtpmap line, else the static table.
SIPStreamLayout::Codec codecOf(const QByteArrayList &stream, const QByteArray &format)
{
    for (const QByteArray &line : stream) {
        const QByteArray map = attributeValue(line, "rtpmap");
        const qsizetype space = map.indexOf(' ');
        if (space <= 0 || map.left(space) != format)
            continue;
        const QByteArrayList parts = map.mid(space + 1).trimmed().split('/');
        SIPStreamLayout::Codec codec{parts.value(0).toLower(), parts.value(1).toInt(), parts.size() > 2 ? parts.at(2).toInt() : 1};
        return codec.rate > 0 ? codec : SIPStreamLayout::Codec();
    }
    bool number = false;
    const int value = format.toInt(&number);
    return number && value >= 0 && value < 96 ? staticCodec(value) : SIPStreamLayout::Codec();
}

bool isAudio(const QByteArray &media)
{
    return media.compare("audio", Qt::CaseInsensitive) == 0;
}

// What the stack's parser reads of a text: its streams' media, port and transport, and of an
// audio stream what liblinphone's offer/answer reads: the codec of each format (belle-sdp's own
// reading: its rtpmap, else RFC 3551's table) and the suite of each SRTP key.
struct Read
{
    QByteArray media;
    int port = 0;
    QByteArray proto;
    QList<SIPStreamLayout::Codec> codecs;
    QList<int> suites;
};

// The suite of an a=crypto value as liblinphone reads it: tag, suite, inline key, session
// parameters, the suite named as mediastreamer2 names it (case-sensitively, its parameters
// included); MS_CRYPTO_SUITE_INVALID for one it does not take.
int suiteOf(const char *value)
{
    unsigned int tag = 0;
    char name[257] = {0};
    char key[129] = {0};
    char parameters[257] = {0};
    if (std::sscanf(value, "%u %256s inline:%128s %256[A-Z_ ]", &tag, name, key, parameters) < 3)
        return MS_CRYPTO_SUITE_INVALID;
    const MSCryptoSuiteNameParams named{name, parameters[0] != '\0' ? parameters : nullptr};
    return ms_crypto_suite_build_from_name_params(&named);
}

void readAudio(belle_sdp_media_description_t *description, Read *stream)
{
    belle_sip_list_t *formats = belle_sdp_media_description_build_mime_parameters(description);
    for (const belle_sip_list_t *it = formats; it; it = it->next) {
        auto *format = static_cast<belle_sdp_mime_parameter_t *>(it->data);
        const char *name = belle_sdp_mime_parameter_get_type(format);
        stream->codecs.append({QByteArray(name ? name : "").toLower(), belle_sdp_mime_parameter_get_rate(format),
                               belle_sdp_mime_parameter_get_channel_count(format)});
    }
    belle_sip_list_free_with_data(formats, belle_sip_object_unref);
    for (const belle_sip_list_t *it = belle_sdp_media_description_get_attributes(description); it; it = it->next) {
        auto *attribute = static_cast<belle_sdp_attribute_t *>(it->data);
        const char *name = belle_sdp_attribute_get_name(attribute);
        const char *value = belle_sdp_attribute_get_value(attribute);
        if (name && value && std::strcmp(name, "crypto") == 0)
            stream->suites.append(suiteOf(value));
    }
}

bool readSession(const QByteArray &text, QList<Read> *streams)
{
    belle_sdp_session_description_t *sdp = belle_sdp_session_description_parse(text.constData());
    if (!sdp)
        return false;
    belle_sip_object_ref(sdp);
    for (const belle_sip_list_t *it = belle_sdp_session_description_get_media_descriptions(sdp); it; it = it->next) {
        auto *description = static_cast<belle_sdp_media_description_t *>(it->data);
        belle_sdp_media_t *media = belle_sdp_media_description_get_media(description);
        const char *type = media ? belle_sdp_media_get_media_type(media) : nullptr;
        const char *proto = media ? belle_sdp_media_get_protocol(media) : nullptr;
        Read stream{QByteArray(type ? type : ""), media ? belle_sdp_media_get_media_port(media) : 0, QByteArray(proto ? proto : "")};
        if (media && isAudio(stream.media))
            readAudio(description, &stream);
        streams->append(stream);
    }
    belle_sip_object_unref(sdp);
    return true;
}

template<std::size_t N>
bool oneOf(const QByteArray &proto, const char *const (&protos)[N])
{
    for (const char *name : protos)
        if (proto == name)
            return true;
    return false;
}

// Whether the core has a codec for an offered one, matched as liblinphone's offer/answer matches
// them: by name in any case, rate and channels; opus by its own matcher (at any rate, in one
// channel or two: answered with the core's opus), G729A as the core's G729.
bool hasCodec(const SIPStreamLayout::Capabilities &capabilities, const SIPStreamLayout::Codec &offered)
{
    for (const SIPStreamLayout::Codec &ours : capabilities.codecs) {
        if (offered.name == "opus" ? ours.name == "opus" && (offered.channels == 1 || offered.channels == 2)
            : offered.name == "g729a" ? ours.name == "g729" && ours.channels == offered.channels
                                       : ours == offered)
            return true;
    }
    return false;
}

// What an offered stream lacks to be one the stack answers, first to last.
enum class Lack { Audio, Transport, Codec, Keys, Nothing };

Lack lackOf(const Read &stream, const SIPStreamLayout::Capabilities &capabilities)
{
    if (!isAudio(stream.media) || stream.port <= 0)
        return Lack::Audio;
    if (!oneOf(stream.proto, kTakenProtos))
        return Lack::Transport;
    bool codec = false;
    for (const SIPStreamLayout::Codec &offered : stream.codecs)
        codec = codec || hasCodec(capabilities, offered);
    if (!codec)
        return Lack::Codec;
    // liblinphone answers a secure stream with the first of its keys in a suite it has (keys in
    // other suites before it are passed over), and reads no potential configuration of it (RFC
    // 5939) that would take another: without such a key it refuses the call, or answers port 0.
    bool keys = !oneOf(stream.proto, kSecureProtos);
    for (int suite : stream.suites)
        keys = keys || (suite != MS_CRYPTO_SUITE_INVALID && capabilities.suites.contains(suite));
    return keys ? Lack::Nothing : Lack::Keys;
}

// The session's lines with the media identifications of streams left out taken out of its
// groups (RFC 5888); a group left naming none goes.
QByteArrayList sessionWithout(const QByteArrayList &session, const QByteArrayList &leftOut)
{
    if (leftOut.isEmpty())
        return session;
    QByteArrayList out;
    for (const QByteArray &line : session) {
        const QByteArray group = attributeValue(line, "group");
        if (group.isEmpty()) {
            out.append(line);
            continue;
        }
        QByteArrayList fields = group.split(' ');
        fields.removeAll(QByteArray());
        const QByteArray semantics = fields.takeFirst();
        QByteArrayList kept;
        for (const QByteArray &mid : std::as_const(fields))
            if (!leftOut.contains(mid))
                kept.append(mid);
        if (kept.size() == fields.size())
            out.append(line);
        else if (!kept.isEmpty())
            out.append("a=group:" + semantics + ' ' + kept.join(' ') + lineEnd(line));
    }
    return out;
}

QByteArray joined(const QByteArrayList &lines)
{
    return lines.join(QByteArray());
}

// A stream's lines ending in a line end, so that another may follow.
QByteArrayList closed(QByteArrayList lines)
{
    if (!lines.isEmpty() && !lines.last().endsWith('\n'))
        lines.last().append("\r\n");
    return lines;
}
} // namespace

SIPStreamLayout::Reduction SIPStreamLayout::reduce(const QByteArray &sdp, const Capabilities &capabilities, int answerAt, int previous)
{
    Reduction out;
    const QByteArray text = asRead(sdp);
    QList<Read> read;
    if (!readSession(text, &read)) {
        out.why = QStringLiteral("its SDP cannot be read");
        out.warning = 399;
        return out;
    }
    const Text written = split(text);
    // The parser stops at a form it does not take and keeps what it read: the streams after it
    // would be lost to the answer's layout.
    if (read.size() != written.streams.size()) {
        out.why = read.isEmpty() ? QStringLiteral("its SDP offers no stream") : QStringLiteral("its SDP cannot be read whole");
        out.warning = 399;
        return out;
    }
    for (const QByteArrayList &stream : written.streams) {
        const QByteArrayList fields = fieldsOf(stream.first());
        out.layout.lines.append({fields.value(0), fields.value(2), fields.mid(3).join(' ')});
    }
    int kept = -1;
    if (answerAt >= 0) {
        if (answerAt < read.size() && isAudio(read.at(answerAt).media)) {
            kept = answerAt;
        } else {
            out.why = QStringLiteral("its answer has no audio stream where the engine offered one");
            out.warning = 304;
        }
    } else if (previous >= 0 && previous < read.size() && lackOf(read.at(previous), capabilities) == Lack::Nothing) {
        kept = previous;
    } else {
        // A refusal says what the stream that came closest lacks.
        Lack closest = Lack::Audio;
        for (int i = 0; i < read.size() && kept < 0; ++i) {
            closest = qMax(closest, lackOf(read.at(i), capabilities));
            if (closest == Lack::Nothing)
                kept = i;
        }
        switch (closest) {
        case Lack::Nothing:
            break;
        case Lack::Codec:
            out.why = QStringLiteral("its offer has audio in no codec the engine has");
            out.warning = 305;
            break;
        case Lack::Keys:
            out.why = QStringLiteral("its offer has secure audio with no SRTP key of a suite the engine has");
            out.warning = 305;
            break;
        default:
            out.why = QStringLiteral("its offer has no audio stream the engine can take");
            out.warning = 304;
        }
    }
    if (kept < 0)
        return out;
    out.layout.audio = kept;
    if (read.size() == 1) {
        out.sdp = sdp;
        return out;
    }
    QByteArrayList leftOut;
    for (int i = 0; i < written.streams.size(); ++i)
        if (i != kept)
            if (const QByteArray mid = midOf(written.streams.at(i)); !mid.isEmpty() && mid != midOf(written.streams.at(kept)))
                leftOut.append(mid);
    out.sdp = joined(sessionWithout(written.session, leftOut)) + joined(written.streams.at(kept));
    out.changed = true;
    // What the stack is given, it reads as that one stream.
    if (!readsAsOneAudio(out.sdp)) {
        out.sdp.clear();
        out.layout = {};
        out.why = QStringLiteral("its SDP cannot be read whole");
        out.warning = 399;
    }
    return out;
}

QByteArray SIPStreamLayout::expand(const QByteArray &ours, const Layout &layout, const Codec &first)
{
    const Text written = split(ours);
    if (written.streams.size() != 1)
        return ours;
    QByteArrayList audio = written.streams.first();
    QByteArrayList fields = fieldsOf(audio.first());
    if (fields.size() < 4 || !isAudio(fields.first()))
        return ours;
    bool changed = false;
    if (!first.isNull() && !(codecOf(audio, fields.at(3)) == first)) {
        for (int i = 4; i < fields.size(); ++i) {
            if (codecOf(audio, fields.at(i)) == first) {
                fields.move(i, 3);
                audio.first() = "m=" + fields.join(' ') + lineEnd(audio.first());
                changed = true;
                break;
            }
        }
    }
    if (layout.lines.size() <= 1 || layout.audio < 0 || layout.audio >= layout.lines.size())
        return changed ? joined(written.session) + joined(audio) : ours;
    QByteArray out = joined(written.session);
    for (int i = 0; i < layout.lines.size(); ++i) {
        if (i == layout.audio) {
            out += joined(closed(audio));
            continue;
        }
        const Line &line = layout.lines.at(i);
        out += "m=" + line.media + " 0 " + line.proto + ' ' + (line.formats.isEmpty() ? QByteArray("0") : line.formats) + "\r\n";
    }
    return out;
}

SIPStreamLayout::Codec SIPStreamLayout::leadingCodec(const QByteArray &sdp)
{
    const Text written = split(asRead(sdp));
    const int index = liveAudioIndex(sdp);
    if (index >= written.streams.size())
        return {};
    const QByteArrayList &stream = written.streams.at(index);
    const QByteArrayList fields = fieldsOf(stream.first());
    for (int i = 3; i < fields.size(); ++i) {
        const Codec codec = codecOf(stream, fields.at(i));
        if (!codec.isNull() && codec.name != "telephone-event")
            return codec;
    }
    return {};
}

int SIPStreamLayout::writtenStreams(const QByteArray &sdp)
{
    return int(split(asRead(sdp)).streams.size());
}

int SIPStreamLayout::readStreams(const QByteArray &sdp)
{
    QList<Read> read;
    return readSession(asRead(sdp), &read) ? int(read.size()) : -1;
}

bool SIPStreamLayout::readsAsOneAudio(const QByteArray &sdp)
{
    QList<Read> read;
    return readSession(asRead(sdp), &read) && read.size() == 1 && isAudio(read.first().media);
}

int SIPStreamLayout::liveAudioIndex(const QByteArray &sdp)
{
    const Text written = split(asRead(sdp));
    for (int i = 0; i < written.streams.size(); ++i) {
        const QByteArrayList fields = fieldsOf(written.streams.at(i).first());
        if (isAudio(fields.value(0)) && portOf(fields) > 0)
            return i;
    }
    return 0;
}
