// Challenges of a 401 or 407 that the engine's datagram check lets through, read as the program's
// stack reads them and judged before the SIP stack
// answers them (the correction the program
// puts in front of belle-sip's belle_sip_provider_add_authorization, SIPStackCorrections::addAuthorization,
// called here as the program's definition calls it): the stack survives every response, signs for
// each challenge the check passes, and for none of the others.
// Input: the first byte chooses the code (401 or 407) and the request (REGISTER or INVITE); the
// rest are header lines of the response, one per line feed.
#include "FuzzSupport.h"
#include "SIPChallengeCheck.h"
#include "SIPDatagramCheck.h"
#include "SIPStackCorrections.h"

#include <QByteArray>
#include <QList>

#include <belle-sip/belle-sip.h>

#include <cstring>
#include <strings.h>

namespace {
belle_sip_stack_t *stack()
{
    static belle_sip_stack_t *const s = [] {
        FuzzSupport::silenceLog();
        belle_sip_set_log_level(BELLE_SIP_LOG_FATAL);
        return belle_sip_stack_new(nullptr);
    }();
    return s;
}

// The credentials liblinphone hands over for any realm.
void onAuthRequested(void *, belle_sip_auth_event_t *event)
{
    belle_sip_auth_event_set_passwd(event, "secret");
}

// Read as the program's stack reads a message: through the engine's correction in front of its
// parser (the header forms it rewrites: a challenge header in two spellings, a tab after the
// colon), by a caller other than the channel, which gets what the library gives.
template<typename T>
T *parsed(const QByteArray &text)
{
    size_t read = 0;
    belle_sip_message_t *message = SIPStackCorrections::messageParseRaw(text.constData(), size_t(text.size()), &read, nullptr);
    if (message && read == 0) {
        belle_sip_object_unref(message);
        return nullptr;
    }
    return message ? reinterpret_cast<T *>(message) : nullptr;
}

// The Authorization (or Proxy-Authorization) headers of the request, by realm.
QList<QByteArray> signedRealms(belle_sip_request_t *request, const char *name)
{
    QList<QByteArray> realms;
    for (const belle_sip_list_t *it = belle_sip_message_get_headers(BELLE_SIP_MESSAGE(request), name); it; it = it->next)
        if (BELLE_SIP_OBJECT_IS_INSTANCE_OF(it->data, belle_sip_header_authorization_t))
            if (const char *realm = belle_sip_header_authorization_get_realm(static_cast<belle_sip_header_authorization_t *>(it->data)))
                realms.append(QByteArray(realm));
    return realms;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static int serial = 0;
    const QByteArray callId = "fuzz-" + QByteArray::number(++serial);
    const bool proxy = data[0] & 1;
    const char *method = (data[0] & 2) ? "INVITE" : "REGISTER";
    QByteArray response = QByteArray(proxy ? "SIP/2.0 407 Proxy Authentication Required\r\n" : "SIP/2.0 401 Unauthorized\r\n")
                          + "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.fuzz\r\n"
                            "From: <sip:1001@127.0.0.1>;tag=a\r\nTo: <sip:1001@127.0.0.1>;tag=b\r\n"
                            "Call-ID: " + callId + "\r\nCSeq: 1 " + method + "\r\n";
    for (QByteArray line : QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1).split('\n')) {
        line.replace('\r', ' ').replace('\0', ' ');
        if (!line.trimmed().isEmpty())
            response += line + "\r\n";
    }
    response += "Content-Length: 0\r\n\r\n";
    // What reaches the parser: a datagram the engine's check in front of the stack lets through
    // (a header line without a colon, say, never does).
    const SIPDatagramCheck::Reading reading = SIPDatagramCheck::read(response.constData(), response.size());
    if (reading.kind != SIPDatagramCheck::Kind::Response || reading.limit != SIPDatagramCheck::Limit::None
        || SIPDatagramCheck::count(response.constData(), response.size()).over())
        return 0;
    auto *challenge = parsed<belle_sip_response_t>(response);
    if (!challenge)
        return 0;
    belle_sip_object_ref(challenge);
    if (!BELLE_SIP_OBJECT_IS_INSTANCE_OF(challenge, belle_sip_response_t)) {
        belle_sip_object_unref(challenge);
        return 0;
    }
    auto *request = parsed<belle_sip_request_t>(QByteArray(method) + " sip:1001@127.0.0.1 SIP/2.0\r\n"
                                                "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK.fuzz\r\n"
                                                "From: <sip:1001@127.0.0.1>;tag=a\r\nTo: <sip:1001@127.0.0.1>\r\n"
                                                "Call-ID: " + callId + "\r\nCSeq: 1 " + method + "\r\nContent-Length: 0\r\n\r\n");
    FuzzSupport::check(request != nullptr, "the request parses");
    belle_sip_object_ref(request);

    // Which realms the check lets through (the stack signs a realm once, as Authorization or
    // Proxy-Authorization, when both kinds of challenge name it).
    QList<QByteArray> expected;
    belle_sip_list_t *challenges = SIPChallengeCheck::challengesOf(challenge);
    for (belle_sip_list_t *it = challenges; it; it = it->next) {
        auto *header = static_cast<belle_sip_header_t *>(it->data);
        if (!SIPChallengeCheck::problem(header).isEmpty())
            continue;
        expected.append(QByteArray(belle_sip_header_www_authenticate_get_realm(
            reinterpret_cast<belle_sip_header_www_authenticate_t *>(header))));
    }
    belle_sip_list_free(challenges);

    belle_sip_provider_t *provider = belle_sip_stack_create_provider(stack(), nullptr);
    belle_sip_listener_callbacks_t callbacks{};
    callbacks.process_auth_requested = onAuthRequested;
    belle_sip_listener_t *listener = belle_sip_listener_create_from_callbacks(&callbacks, nullptr);
    belle_sip_provider_add_sip_listener(provider, listener);

    belle_sip_list_t *wanted = nullptr;
    const int result = SIPStackCorrections::addAuthorization(provider, request, challenge, nullptr, &wanted, nullptr);
    FuzzSupport::check(result == 1, "a challenge is answered or the request is marked failed");
    const QList<QByteArray> got = signedRealms(request, BELLE_SIP_AUTHORIZATION) + signedRealms(request, BELLE_SIP_PROXY_AUTHORIZATION);
    for (const QByteArray &realm : expected)
        FuzzSupport::check(got.contains(realm), "every challenge the check passes is signed");
    for (const QByteArray &realm : got)
        FuzzSupport::check(expected.contains(realm), "nothing is signed for a challenge the check refuses");
    FuzzSupport::check(wanted != nullptr, "the caller learns whose credentials were wanted");
    belle_sip_list_free_with_data(wanted, reinterpret_cast<void (*)(void *)>(belle_sip_auth_event_destroy));

    belle_sip_provider_remove_sip_listener(provider, listener);
    belle_sip_object_unref(listener);
    belle_sip_object_unref(provider);
    belle_sip_object_unref(request);
    belle_sip_object_unref(challenge);
    return 0;
}
