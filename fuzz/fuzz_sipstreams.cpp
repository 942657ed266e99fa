// An SDP of the far end reduced to the audio the engine takes, and liblinphone's answer laid out
// again as the far end wrote its session (SIPStreamLayout), read by the stack's own SDP parser
// (belle-sdp, as liblinphone hands it the text). Whatever the reduction gives the stack, the stack
// reads as one stream, of audio, and the layout has a line for each m-line of the far end's; the
// answer written from it has as many m-lines as the layout, all of which the parser reads, with
// the audio where the layout has it. Both as an offer and as answers to an offer of ours, with
// the capabilities of the engine's core as it starts (its default codecs, SRTP suites and
// encryptions), of a core with SRTP alone left, and of one with no codec the offer names: an
// offer's audio, when taken, is one the stack can answer with them.
#include "FuzzSupport.h"
#include "SIPStreamLayout.h"

#include <bctoolbox/logging.h>
#include <belle-sip/belle-sdp.h>
#include <belle-sip/belle-sip.h>
#include <mediastreamer2/ms_srtp.h>

#include <string>

namespace {
using Capabilities = SIPStreamLayout::Capabilities;

// The capabilities the engine reads from its core as it starts here (Debian's liblinphone 5.1, as
// its start logs them): the audio codecs it has enabled, and the default of its SRTP suites.
const Capabilities kCore{{{"opus", 48000, 2}, {"speex", 16000, 1}, {"speex", 8000, 1}, {"pcmu", 8000, 1}, {"pcma", 8000, 1},
                          {"g729", 8000, 1}},
                         {MS_AES_128_SHA1_80, MS_AES_128_SHA1_32, MS_AES_256_SHA1_80, MS_AES_256_SHA1_32}};
const Capabilities kPlainPcmu{{{"pcmu", 8000, 1}}, {}};
const Capabilities kNone{};
// liblinphone's writing of an SDP it read: the stack's own writer.
QByteArray rewritten(const QByteArray &sdp)
{
    belle_sdp_session_description_t *read = belle_sdp_session_description_parse(sdp.constData());
    if (!read)
        return {};
    belle_sip_object_ref(read);
    char *text = belle_sip_object_to_string(read);
    const QByteArray out(text ? text : "");
    belle_sip_free(text);
    belle_sip_object_unref(read);
    return out;
}

void checkReduction(const QByteArray &sdp, const Capabilities &capabilities, int answerAt, int previous)
{
    const SIPStreamLayout::Reduction reduction = SIPStreamLayout::reduce(sdp, capabilities, answerAt, previous);
    if (!reduction.why.isEmpty()) {
        FuzzSupport::check(reduction.layout.audio < 0, "a refused SDP keeps no audio");
        FuzzSupport::check(reduction.warning == 304 || reduction.warning == 305 || reduction.warning == 399, "a refusal has its Warning");
        return;
    }
    FuzzSupport::check(answerAt >= 0 || !capabilities.codecs.isEmpty(), "no offer is taken without a codec to answer with");
    const SIPStreamLayout::Layout &layout = reduction.layout;
    FuzzSupport::check(SIPStreamLayout::readsAsOneAudio(reduction.sdp), "the stack reads what it is given as one audio stream");
    FuzzSupport::check(layout.lines.size() == SIPStreamLayout::writtenStreams(sdp), "the layout has a line for each m-line written");
    FuzzSupport::check(layout.lines.size() == SIPStreamLayout::readStreams(sdp), "... each of which the stack read");
    FuzzSupport::check(layout.audio >= 0 && layout.audio < layout.lines.size(), "the layout's audio is one of its lines");
    FuzzSupport::check(answerAt < 0 || layout.audio == answerAt, "an answer keeps the audio where it was offered");
    FuzzSupport::check(reduction.changed || reduction.sdp == sdp, "an SDP given unchanged is the one written");
    FuzzSupport::check(SIPStreamLayout::reduce(reduction.sdp, capabilities).why.isEmpty() || answerAt >= 0,
                       "what the stack is given reduces to itself");
    // An offer's audio is the first the stack can answer (the session's own, when it is).
    if (answerAt < 0 && previous != reduction.layout.audio)
        for (int i = 0; i < reduction.layout.audio; ++i)
            FuzzSupport::check(SIPStreamLayout::reduce(sdp, capabilities, -1, i).layout.audio != i,
                               "no stream before the audio taken could be taken");

    // liblinphone's answer: the one stream it read, as it writes it, with its first codec first.
    const QByteArray ours = rewritten(reduction.sdp);
    if (ours.isEmpty() || SIPStreamLayout::readStreams(ours) != 1)
        return;
    const QByteArray laidOut = SIPStreamLayout::expand(ours, layout, SIPStreamLayout::leadingCodec(ours));
    const int lines = int(qMax<qsizetype>(layout.lines.size(), 1));
    FuzzSupport::check(SIPStreamLayout::writtenStreams(laidOut) == lines, "the answer has as many m-lines as the layout");
    FuzzSupport::check(SIPStreamLayout::readStreams(laidOut) == lines, "... and the stack's parser reads each of them");
    FuzzSupport::check(SIPStreamLayout::expand(laidOut, layout, SIPStreamLayout::leadingCodec(ours)) == laidOut,
                       "an answer laid out already is sent again as it is");
    // Read back as the far end's answer to an offer laid out so: the audio alone, where the layout
    // has it.
    const SIPStreamLayout::Reduction back = SIPStreamLayout::reduce(laidOut, capabilities, lines > 1 ? layout.audio : 0);
    FuzzSupport::check(back.why.isEmpty() && SIPStreamLayout::readsAsOneAudio(back.sdp), "the answer reads back as its audio");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    belle_sip_set_log_level(BELLE_SIP_LOG_FATAL);
    // mediastreamer2 logs each suite it does not take.
    bctbx_set_log_level(nullptr, BCTBX_LOG_FATAL);
    belle_sip_object_enable_leak_detector(TRUE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray sdp(reinterpret_cast<const char *>(data), qsizetype(size));
    const int objects = belle_sip_object_get_object_count();
    for (const Capabilities *capabilities : {&kCore, &kPlainPcmu, &kNone}) {
        checkReduction(sdp, *capabilities, -1, -1);
        // A new offer in a session whose audio was the second stream; answers to offers of ours.
        checkReduction(sdp, *capabilities, -1, 1);
        checkReduction(sdp, *capabilities, 0, -1);
        checkReduction(sdp, *capabilities, SIPStreamLayout::liveAudioIndex(sdp), -1);
    }
    FuzzSupport::check(belle_sip_object_get_object_count() == objects, "the stack keeps no object of the SDP");
    return 0;
}
