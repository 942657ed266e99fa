/*
 * Reads the challenges of a response in two passes over the same tests. The first pass, on the
 * untouched response, collects what is wrong and decides whether anything has to change; if not,
 * the caller gets null and nothing is copied. Otherwise a second pass edits a clone, dropping or
 * rewriting challenges until the stack can take what is left. Both passes must judge a header
 * alike, so they share the per-header check, the qop reading and the set of realms already met.
 */
#include "SIPChallengeCheck.h"

#include <QByteArrayList>
#include <QSet>

#include <strings.h>

namespace {
constexpr const char *kAuth = "auth";

// The protections a challenge offers: its qop list as the parser read it, or, where the parser
// kept the qop as a plain parameter (unquoted, or a list it could not read), that parameter's
// comma-separated tokens. `plain` is set to the parameter's name as written in the second case.
QByteArrayList protectionsOf(const belle_sip_header_www_authenticate_t *challenge, QByteArray *plain = nullptr)
{
    QByteArrayList offered;
    for (const belle_sip_list_t *it = belle_sip_header_www_authenticate_get_qop(challenge); it; it = it->next)
        if (it->data)
            offered.append(QByteArray(static_cast<const char *>(it->data)).trimmed());
    // The parsed list wins, and `plain` then stays empty, which is how protectionReshaped tells
    // the two forms apart.
    if (!offered.isEmpty())
        return offered;
    auto *parameters = BELLE_SIP_PARAMETERS(const_cast<belle_sip_header_www_authenticate_t *>(challenge));
    for (const belle_sip_list_t *it = belle_sip_parameters_get_parameter_names(parameters); it; it = it->next) {
        const char *name = static_cast<const char *>(it->data);
        if (!name || strcasecmp(name, "qop") != 0)
            continue;
        QByteArray value = QByteArray(belle_sip_parameters_get_parameter(parameters, name)).trimmed();
        // A value still in quotes loses them before the split: "auth-int, auth" gives auth-int and
        // auth, where the quotes would otherwise stick to the first and last tokens.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        for (const QByteArray &token : value.split(','))
            if (const QByteArray t = token.trimmed(); !t.isEmpty())
                offered.append(t);
        if (plain)
            *plain = name;
        break;
    }
    return offered;
}

bool offersAuth(const QByteArrayList &offered)
{
    for (const QByteArray &qop : offered)
        if (qop.compare(kAuth, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Whether the stack would answer another protection than auth, or none where auth is asked for.
bool protectionReshaped(const belle_sip_header_www_authenticate_t *challenge)
{
    QByteArray plain;
    const QByteArrayList offered = protectionsOf(challenge, &plain);
    // offersAuth comes first because it is false for an empty list, so first() always has an
    // element. A quoted "auth-int,auth" and an unquoted auth both give true; a quoted "auth" or no
    // qop at all gives false.
    return offersAuth(offered) && (!plain.isEmpty() || offered.first().compare(kAuth, Qt::CaseInsensitive) != 0);
}

// Peer text in a log line: short, and printable ASCII only.
QString shown(const char *text)
{
    QString out;
    // Bytes from 0x80 up become '?' whether char is signed (they fail the first comparison) or
    // unsigned (they fail the second). Null gives an empty string.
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
    // A size of zero marks an algorithm the stack does not compute. A challenge that names none
    // passes here, and answerable() writes the name in later.
    if (belle_sip_auth_define_size(algorithm) == 0)
        return QStringLiteral("algorithm %1").arg(shown(algorithm));
    // No protection offered is no problem: only a list that has entries, none of them auth, is
    // refused.
    if (const QByteArrayList offered = protectionsOf(challenge); !offered.isEmpty() && !offersAuth(offered))
        return QStringLiteral("protection %1").arg(shown(offered.first().constData()));
    return {};
}

belle_sip_list_t *SIPChallengeCheck::challengesOf(const belle_sip_response_t *response)
{
    const auto *message = BELLE_SIP_MESSAGE(response);
    // The copies hold new list nodes but the message's own headers, so the caller frees the list
    // alone, and may remove headers from the message while walking it.
    belle_sip_list_t *all = belle_sip_list_copy(belle_sip_message_get_headers(message, BELLE_SIP_WWW_AUTHENTICATE));
    return belle_sip_list_concat(all, belle_sip_list_copy(belle_sip_message_get_headers(message, BELLE_SIP_PROXY_AUTHENTICATE)));
}

belle_sip_response_t *SIPChallengeCheck::answerable(const belle_sip_response_t *response, QStringList *problems)
{
    bool reshape = false;
    // RFC 8760 2.4: a server offers one challenge a realm in each algorithm, its preference first,
    // and the client answers the topmost it supports (belle-sip signed with each it could).
    QSet<QByteArray> realms;
    // The prefix keeps a WWW and a Proxy challenge of the same realm apart, so each keeps its own
    // first. Call it only after problem() came back empty, which guarantees a realm that is not
    // null.
    const auto firstOfItsRealm = [&realms](const belle_sip_header_t *header) {
        const auto *challenge = reinterpret_cast<const belle_sip_header_www_authenticate_t *>(header);
        const QByteArray realm = QByteArray(BELLE_SIP_OBJECT_IS_INSTANCE_OF(header, belle_sip_header_proxy_authenticate_t) ? "proxy:" : "www:")
                                 + belle_sip_header_www_authenticate_get_realm(challenge);
        if (realms.contains(realm))
            return false;
        realms.insert(realm);
        return true;
    };
    belle_sip_list_t *challenges = challengesOf(response);
    for (belle_sip_list_t *it = challenges; it; it = it->next) {
        const auto *header = static_cast<const belle_sip_header_t *>(it->data);
        // The problem test comes before the realm test so that an unanswerable challenge does not
        // claim its realm. With SHA-512-256, SHA-256 and MD5 offered for one realm, the first is
        // reported and dropped, the second kept, and the third dropped without a report.
        if (const QString why = problem(header); !why.isEmpty()) {
            problems->append(why);
            reshape = true;
        } else if (!firstOfItsRealm(header)) {
            reshape = true;
        } else {
            const auto *challenge = reinterpret_cast<const belle_sip_header_www_authenticate_t *>(header);
            reshape = reshape || !belle_sip_header_www_authenticate_get_algorithm(challenge) || protectionReshaped(challenge);
        }
    }
    belle_sip_list_free(challenges);
    if (!reshape)
        return nullptr;
    // Without this the second pass would find every realm already taken and remove every
    // challenge.
    realms.clear();
    auto *shown = BELLE_SIP_RESPONSE(belle_sip_object_clone_and_ref(BELLE_SIP_OBJECT(response)));
    challenges = challengesOf(shown);
    for (belle_sip_list_t *it = challenges; it; it = it->next) {
        auto *header = static_cast<belle_sip_header_t *>(it->data);
        auto *challenge = reinterpret_cast<belle_sip_header_www_authenticate_t *>(header);
        // The same tests in the same order as the first pass, so the same challenges go; the
        // reasons were already reported there and are not added again.
        if (!problem(header).isEmpty() || !firstOfItsRealm(header)) {
            belle_sip_message_remove_header_from_ptr(BELLE_SIP_MESSAGE(shown), header);
            continue;
        }
        if (!belle_sip_header_www_authenticate_get_algorithm(challenge))
            belle_sip_header_www_authenticate_set_algorithm(challenge, "MD5");
        if (protectionReshaped(challenge)) {
            QByteArray plain;
            // The name is copied into `plain`, so it outlives the parameter it came from when that
            // is removed.
            protectionsOf(challenge, &plain);
            if (!plain.isEmpty())
                belle_sip_parameters_remove_parameter(BELLE_SIP_PARAMETERS(challenge), plain.constData());
            // The list gets a heap copy of the name, as the header takes over the list and its
            // strings.
            belle_sip_header_www_authenticate_set_qop(challenge, belle_sip_list_append(nullptr, belle_sip_strdup(kAuth)));
        }
    }
    belle_sip_list_free(challenges);
    return shown;
}
