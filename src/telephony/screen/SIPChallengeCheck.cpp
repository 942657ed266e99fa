#include "SIPChallengeCheck.h"

#include <strings.h>

namespace {
// Peer text in a log line: short, and printable ASCII only.
QString shown(const char *text)
{
    QString out;
    for (const char *c = text; c && *c && out.size() < 32; ++c)
        out += (*c >= 0x20 && *c < 0x7f) ? QChar::fromLatin1(*c) : QChar(u'?');
    return out;
}
} // namespace

QString SIPChallengeCheck::problem(const belle_sip_header_t *header)
{
    // A header by that name the parser could not read as a challenge is kept under its name.
    if (!header || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_www_authenticate_t))
        return QStringLiteral("unreadable");
    const auto *challenge = reinterpret_cast<const belle_sip_header_www_authenticate_t *>(header);
    const char *scheme = belle_sip_header_www_authenticate_get_scheme(challenge);
    if (!scheme || strcasecmp(scheme, "Digest") != 0)
        return QStringLiteral("scheme %1").arg(scheme ? shown(scheme) : QStringLiteral("none"));
    if (!belle_sip_header_www_authenticate_get_realm(challenge))
        return QStringLiteral("no realm");
    if (!belle_sip_header_www_authenticate_get_nonce(challenge))
        return QStringLiteral("no nonce");
    const char *algorithm = belle_sip_header_www_authenticate_get_algorithm(challenge);
    if (belle_sip_auth_define_size(algorithm) == 0)
        return QStringLiteral("algorithm %1").arg(shown(algorithm));
    const char *qop = belle_sip_header_www_authenticate_get_qop_first(challenge);
    if (qop && strcasecmp(qop, "auth") != 0)
        return QStringLiteral("protection %1").arg(shown(qop));
    return {};
}

belle_sip_list_t *SIPChallengeCheck::challengesOf(const belle_sip_response_t *response)
{
    const auto *message = BELLE_SIP_MESSAGE(response);
    belle_sip_list_t *all = belle_sip_list_copy(belle_sip_message_get_headers(message, BELLE_SIP_WWW_AUTHENTICATE));
    return belle_sip_list_concat(all, belle_sip_list_copy(belle_sip_message_get_headers(message, BELLE_SIP_PROXY_AUTHENTICATE)));
}

belle_sip_response_t *SIPChallengeCheck::answerable(const belle_sip_response_t *response, QStringList *problems)
{
    bool reshape = false;
    belle_sip_list_t *challenges = challengesOf(response);
    for (belle_sip_list_t *it = challenges; it; it = it->next) {
        const auto *header = static_cast<const belle_sip_header_t *>(it->data);
        if (const QString why = problem(header); !why.isEmpty()) {
            problems->append(why);
            reshape = true;
        } else if (!belle_sip_header_www_authenticate_get_algorithm(reinterpret_cast<const belle_sip_header_www_authenticate_t *>(header))) {
            reshape = true;
        }
    }
    belle_sip_list_free(challenges);
    if (!reshape)
        return nullptr;
    auto *shown = BELLE_SIP_RESPONSE(belle_sip_object_clone_and_ref(BELLE_SIP_OBJECT(response)));
    challenges = challengesOf(shown);
    for (belle_sip_list_t *it = challenges; it; it = it->next) {
        auto *header = static_cast<belle_sip_header_t *>(it->data);
        auto *challenge = reinterpret_cast<belle_sip_header_www_authenticate_t *>(header);
        if (!problem(header).isEmpty())
            belle_sip_message_remove_header_from_ptr(BELLE_SIP_MESSAGE(shown), header);
        else if (!belle_sip_header_www_authenticate_get_algorithm(challenge))
            belle_sip_header_www_authenticate_set_algorithm(challenge, "MD5");
    }
    belle_sip_list_free(challenges);
    return shown;
}
