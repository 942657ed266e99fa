#include "SIPBodyHeaders.h"

#include <belle-sip/belle-sip.h>

#include <QByteArray>

namespace {
// Where a marked message keeps why, in the stack's own object data (no peer can set it).
constexpr const char *kFaultKey = "keltrano-body-headers";
// The header as the stack's channel looks it up (by this name only).
constexpr const char *kEncoding = "Content-Encoding";
} // namespace

void SIPBodyHeaders::prepare(belle_sip_message_t *message)
{
    if (!message)
        return;
    Fault found;
    const belle_sip_list_t *lengths = belle_sip_message_get_headers(message, BELLE_SIP_CONTENT_LENGTH);
    for (const belle_sip_list_t *it = lengths; it && it->next && found.why.isEmpty(); it = it->next) {
        if (belle_sip_header_content_length_get_content_length(BELLE_SIP_HEADER_CONTENT_LENGTH(it->data))
            != belle_sip_header_content_length_get_content_length(BELLE_SIP_HEADER_CONTENT_LENGTH(it->next->data)))
            found = {400, QStringLiteral("its Content-Length headers differ")};
    }
    // The body the channel reads is as long as its first Content-Length says; without one there
    // is nothing to decode. The channel moves the encoding it saw first behind the others before
    // it decodes, and finds the compact form ("e", in a list of its own, with no value when it has
    // no colon) under the same name: every one counts, and every one goes (the body is taken as it
    // came either way).
    auto *length = belle_sip_message_get_header_by_type(message, belle_sip_header_content_length_t);
    if (length && belle_sip_header_content_length_get_content_length(length) > 0) {
        while (const belle_sip_list_t *encodings = belle_sip_message_get_headers(message, kEncoding)) {
            for (const belle_sip_list_t *it = encodings; it && found.why.isEmpty(); it = it->next) {
                const char *value = belle_sip_header_get_unparsed_value(BELLE_SIP_HEADER(it->data));
                const QByteArray named = QByteArray(value ? value : "").trimmed();
                if (named.compare(kAcceptedEncoding, Qt::CaseInsensitive) != 0)
                    found = {415, QStringLiteral("its body is encoded (%1), and bodies are taken only as they are")
                                      .arg(named.isEmpty() ? QStringLiteral("named by nothing") : QString::fromLatin1(named.left(40)))};
            }
            belle_sip_message_remove_header(message, kEncoding);
        }
    }
    if (!found.why.isEmpty())
        belle_sip_object_data_set(BELLE_SIP_OBJECT(message), kFaultKey, new Fault(found),
                                  [](void *fault) { delete static_cast<Fault *>(fault); });
}

SIPBodyHeaders::Fault SIPBodyHeaders::fault(belle_sip_message_t *message)
{
    const auto *fault = message ? static_cast<const Fault *>(belle_sip_object_data_get(BELLE_SIP_OBJECT(message), kFaultKey)) : nullptr;
    return fault ? *fault : Fault{};
}
