// An INVITE's Replaces header as the stack's parser hands it to the engine's reading of it
// (SIPReplacesHeader::stackParse, in front of belle-sip's own), and what the request guard then
// asks of it. Whatever the text, the stack gets a header; one read as naming a call carries the
// call-id, to-tag and from-tag liblinphone looks the call up by, exactly as read, and belle-sip
// writes it out and reads it back the same; any other is marked with its fault.
#include "FuzzSupport.h"
#include "SIPReplacesHeader.h"

#include <belle-sip/belle-sip.h>

#include <cstring>

namespace {
QByteArray textOf(const char *value)
{
    return value ? QByteArray(value) : QByteArray();
}

void checkHeader(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    const SIPReplacesHeader::Reading reading =
        SIPReplacesHeader::read(colon < 0 ? QByteArrayView() : QByteArrayView(line).sliced(colon + 1));
    if (colon < 0)
        return;
    FuzzSupport::check(!reading.fault.isEmpty() || (!reading.callId.isEmpty() && !reading.toTag.isEmpty() && !reading.fromTag.isEmpty()),
                       "a Replaces read as naming a call names its call-id and both tags");
    belle_sip_header_replaces_t *header = SIPReplacesHeader::stackParse(line.constData());
    FuzzSupport::check(header != nullptr, "the stack always gets a header");
    belle_sip_object_ref(header);
    const QString fault = SIPReplacesHeader::faultOf(BELLE_SIP_HEADER(header));
    FuzzSupport::check(fault == reading.fault, "the header is marked with the fault read, and only then");
    FuzzSupport::check(textOf(belle_sip_header_replaces_get_call_id(header)) == (fault.isEmpty() ? reading.callId : QByteArray()),
                       "the call-id handed on is the one read (none for a fault)");
    if (fault.isEmpty()) {
        FuzzSupport::check(textOf(belle_sip_header_replaces_get_to_tag(header)) == reading.toTag
                               && textOf(belle_sip_header_replaces_get_from_tag(header)) == reading.fromTag,
                           "the tags handed on are the ones read");
        FuzzSupport::check(belle_sip_parameters_has_parameter(BELLE_SIP_PARAMETERS(header), "early-only") == int(reading.earlyOnly),
                           "early-only is handed on as read");
        // As the stack writes it (in a request of its own) and its own parser reads that again.
        char *written = belle_sip_object_to_string(header);
        belle_sip_header_replaces_t *again = written ? belle_sip_header_replaces_parse(written) : nullptr;
        FuzzSupport::check(again != nullptr, "the stack reads the header it writes");
        belle_sip_object_ref(again);
        FuzzSupport::check(textOf(belle_sip_header_replaces_get_call_id(again)) == reading.callId
                               && textOf(belle_sip_header_replaces_get_to_tag(again)) == reading.toTag
                               && textOf(belle_sip_header_replaces_get_from_tag(again)) == reading.fromTag,
                           "... as the same call");
        belle_sip_object_unref(again);
        belle_sip_free(written);
    }
    belle_sip_object_unref(header);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        FuzzSupport::silenceLog();
        belle_sip_set_log_level(BELLE_SIP_LOG_FATAL);
        return true;
    }();
    (void)quiet;
    // The value as the message parser hands a header over: one line, no NUL.
    QByteArray value(reinterpret_cast<const char *>(data), qsizetype(size));
    value = value.left(value.indexOf('\0') < 0 ? value.size() : value.indexOf('\0'));
    const int objects = belle_sip_object_get_object_count();
    checkHeader("Replaces:" + value);
    checkHeader("replaces: " + value);
    FuzzSupport::check(belle_sip_object_get_object_count() == objects, "the stack keeps no object of the header");
    return 0;
}
