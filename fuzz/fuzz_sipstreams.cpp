// An SDP of the far end reduced to the audio the engine takes, and liblinphone's answer laid out
// again as the far end wrote its session (SIPStreamLayout), read by the stack's own SDP parser
// (belle-sdp, as liblinphone hands it the text). Whatever the reduction gives the stack, the stack
// reads as one stream, of audio, and the layout has a line for each m-line of the far end's; the
// answer written from it has as many m-lines as the layout, all of which the parser reads, with
// the audio where the layout has it. Both as an offer and as answers to an offer of ours.
#include "FuzzSupport.h"
#include "SIPStreamLayout.h"

#include <belle-sip/belle-sdp.h>
#include <belle-sip/belle-sip.h>

#include <string>

namespace {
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

void checkReduction(const QByteArray &sdp, int answerAt, int previous)
{
    const SIPStreamLayout::Reduction reduction = SIPStreamLayout::reduce(sdp, answerAt, previous);
    if (!reduction.why.isEmpty()) {
        FuzzSupport::check(reduction.layout.audio < 0, "a refused SDP keeps no audio");
        return;
    }
    const SIPStreamLayout::Layout &layout = reduction.layout;
    FuzzSupport::check(SIPStreamLayout::readsAsOneAudio(reduction.sdp), "the stack reads what it is given as one audio stream");
    FuzzSupport::check(layout.lines.size() == SIPStreamLayout::writtenStreams(sdp), "the layout has a line for each m-line written");
    FuzzSupport::check(layout.lines.size() == SIPStreamLayout::readStreams(sdp), "... each of which the stack read");
    FuzzSupport::check(layout.audio >= 0 && layout.audio < layout.lines.size(), "the layout's audio is one of its lines");
    FuzzSupport::check(answerAt < 0 || layout.audio == answerAt, "an answer keeps the audio where it was offered");
    FuzzSupport::check(reduction.changed || reduction.sdp == sdp, "an SDP given unchanged is the one written");
    FuzzSupport::check(SIPStreamLayout::reduce(reduction.sdp).why.isEmpty() || answerAt >= 0, "what the stack is given reduces to itself");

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
    const SIPStreamLayout::Reduction back = SIPStreamLayout::reduce(laidOut, lines > 1 ? layout.audio : 0);
    FuzzSupport::check(back.why.isEmpty() && SIPStreamLayout::readsAsOneAudio(back.sdp), "the answer reads back as its audio");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    belle_sip_set_log_level(BELLE_SIP_LOG_FATAL);
    belle_sip_object_enable_leak_detector(TRUE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray sdp(reinterpret_cast<const char *>(data), qsizetype(size));
    const int objects = belle_sip_object_get_object_count();
    checkReduction(sdp, -1, -1);
    // A new offer in a session whose audio was the second stream; answers to offers of ours.
    checkReduction(sdp, -1, 1);
    checkReduction(sdp, 0, -1);
    checkReduction(sdp, SIPStreamLayout::liveAudioIndex(sdp), -1);
    FuzzSupport::check(belle_sip_object_get_object_count() == objects, "the stack keeps no object of the SDP");
    return 0;
}
