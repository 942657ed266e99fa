/*
 * Parses Replaces values with a small forward-only reader and turns the outcome into belle-sip
 * headers and SIP refusals. A value is read first into a plain result whose fault text, when set,
 * overrides its other fields. A good result becomes an ordinary stack header; a faulty one becomes
 * a header that carries the fault as object data. The later check of an INVITE picks up that fault
 * from the header, so the value is parsed once and judged afterwards. Only a header without a
 * fault gets as far as the dialog look-up.
 */
#include "SIPReplacesHeader.h"

#include <QList>

#include <cstring>

namespace {
// Where a header of stackParse keeps its fault (the stack's own object data).
constexpr const char *kFaultKey = "keltrano-replaces-fault";

// RFC 3261 25.1.
bool isTokenChar(char c)
{
    // The test for a zero byte comes first because strchr also finds the string's terminator, so a
    // NUL in the input would otherwise count as a token character.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c && std::strchr("-.!%*_+`'~", c));
}
bool isWordChar(char c)
{
    return isTokenChar(c) || (c && std::strchr("()<>:\\\"/[]?{}", c));
}
// What a generic parameter's value may be besides a token: a host (an IPv6 reference's brackets
// and colons).
bool isHostChar(char c)
{
    return isTokenChar(c) || c == ':' || c == '[' || c == ']';
}

// Reads RFC 3891's grammar over one value.
class Reader
{
public:
    explicit Reader(QByteArrayView text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    {
    }

    // Blanks, and a line folded onto the next (RFC 3261 7.3.1).
    void skipBlanks()
    {
        // A fold needs all three bytes, CR LF and a blank. A CR LF with nothing after it stays
        // unread, so atEnd() is false there and read() reports a fault.
        for (;;) {
            if (m_p < m_end && (*m_p == ' ' || *m_p == '\t'))
                ++m_p;
            else if (m_end - m_p >= 3 && m_p[0] == '\r' && m_p[1] == '\n' && (m_p[2] == ' ' || m_p[2] == '\t'))
                m_p += 3;
            else
                return;
        }
    }
    bool atEnd() const { return m_p == m_end; }
    bool take(char c)
    {
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    // Takes the longest accepted stretch, which may be empty; the reader then has not moved, so
    // the caller can try another form at the same place.
    QByteArray run(bool (*accepts)(char))
    {
        const char *start = m_p;
        while (m_p < m_end && accepts(*m_p))
            ++m_p;
        return QByteArray(start, m_p - start);
    }
    // A quoted string with its quotes; empty when none is at the reader or it does not end.
    QByteArray quoted()
    {
        const char *start = m_p;
        if (!take('"'))
            return {};
        while (m_p < m_end && *m_p != '"') {
            // A backslash takes the next character with it, so in "a\"b" the middle quote does not
            // end the string.
            if (*m_p == '\\' && m_p + 1 < m_end)
                ++m_p;
            ++m_p;
        }
        if (!take('"')) {
            m_p = start;
            return {};
        }
        return QByteArray(start, m_p - start);
    }

private:
    // Both pointers look into the caller's text, which must outlive the reader.
    const char *m_p;
    const char *m_end;
};
} // namespace

SIPReplacesHeader::Reading SIPReplacesHeader::read(QByteArrayView value)
{
    Reading out;
    Reader r(value);
    r.skipBlanks();
    // callid = word [ "@" word ]
    out.callId = r.run(isWordChar);
    // '@' is no word character, so the first run stops there: "abc@h" is read as "abc", then "h".
    // With "abc@" the host is empty and the whole call-id is dropped, which ends in the fault
    // below.
    if (!out.callId.isEmpty() && r.take('@')) {
        const QByteArray host = r.run(isWordChar);
        out.callId += '@' + host;
        if (host.isEmpty())
            out.callId.clear();
    }
    if (out.callId.isEmpty()) {
        out.fault = QStringLiteral("no call-id");
        return out;
    }
    bool toTag = false, fromTag = false;
    for (;;) {
        r.skipBlanks();
        if (r.atEnd())
            break;
        if (r.take(',')) {
            out.fault = QStringLiteral("more than one call named");
            return out;
        }
        if (!r.take(';')) {
            out.fault = QStringLiteral("unreadable after the call-id");
            return out;
        }
        r.skipBlanks();
        // Lower-casing here lets "To-Tag" match the comparisons below. After a trailing semicolon,
        // as in "abc;", the name is empty and the value is faulted.
        const QByteArray name = r.run(isTokenChar).toLower();
        if (name.isEmpty()) {
            out.fault = QStringLiteral("an empty parameter");
            return out;
        }
        r.skipBlanks();
        QByteArray token;
        bool valued = false, quotedValue = false;
        if (r.take('=')) {
            r.skipBlanks();
            valued = true;
            token = r.run(isHostChar);
            if (token.isEmpty()) {
                // A quote is no host character, so the failed run left the reader on it. The
                // quotes are part of what quoted() returns, so even "" counts as a value.
                quotedValue = !r.quoted().isEmpty();
                if (!quotedValue) {
                    out.fault = QStringLiteral("parameter %1 without its value").arg(QString::fromLatin1(name.left(20)));
                    return out;
                }
            }
        }
        // to-tag and from-tag are tokens (a quoted string is no tag); early-only takes no value.
        const bool isTag = name == "to-tag" || name == "from-tag";
        // The wider host set let through values such as [::1] for generic parameters; for a tag
        // they are turned down here.
        if (isTag && (!valued || quotedValue || token.contains(':') || token.contains('[') || token.contains(']'))) {
            out.fault = QStringLiteral("%1 is no tag").arg(QString::fromLatin1(name));
            return out;
        }
        if (isTag && ((name == "to-tag" && toTag) || (name == "from-tag" && fromTag))) {
            out.fault = QStringLiteral("%1 twice").arg(QString::fromLatin1(name));
            return out;
        }
        // Other parameters, and an early-only written with a value, pass the grammar but leave no
        // trace in the result.
        if (name == "to-tag") {
            out.toTag = token;
            toTag = true;
        } else if (name == "from-tag") {
            out.fromTag = token;
            fromTag = true;
        } else if (name == "early-only" && !valued) {
            out.earlyOnly = true;
        }
    }
    // What was read stays in the result beside the fault, so callers must test the fault before
    // using the fields.
    if (!toTag)
        out.fault = QStringLiteral("no to-tag");
    else if (!fromTag)
        out.fault = QStringLiteral("no from-tag");
    return out;
}

belle_sip_header_replaces_t *SIPReplacesHeader::stackParse(const char *text)
{
    // "Replaces:" (in any case), then the value.
    const char *colon = text ? std::strchr(text, ':') : nullptr;
    const Reading reading = colon ? read(QByteArrayView(colon + 1)) : Reading{{}, {}, {}, false, QStringLiteral("no value")};
    if (reading.fault.isEmpty()) {
        // The create call takes the from-tag before the to-tag, the reverse of the dialog look-up
        // in refusal(). Swapped, the two would still compile, as all are plain strings.
        belle_sip_header_replaces_t *header =
            belle_sip_header_replaces_create(reading.callId.constData(), reading.fromTag.constData(), reading.toTag.constData());
        if (reading.earlyOnly)
            belle_sip_parameters_set_parameter(BELLE_SIP_PARAMETERS(header), "early-only", nullptr);
        return header;
    }
    // Kept, so the request guard knows it came: it names nothing the stack may act on.
    belle_sip_header_replaces_t *header = belle_sip_header_replaces_new();
    belle_sip_header_replaces_set_call_id(header, "");
    // The text is duplicated because the UTF-8 temporary dies with this statement; the header owns
    // the copy and releases it with belle_sip_free.
    belle_sip_object_data_set(BELLE_SIP_OBJECT(header), kFaultKey, belle_sip_strdup(reading.fault.toUtf8().constData()), belle_sip_free);
    return header;
}

QString SIPReplacesHeader::faultOf(const belle_sip_header_t *header)
{
    // The cast drops const only to suit the getter's signature; the header is not changed. A null
    // header gives the same empty answer as an unmarked one.
    auto *object = reinterpret_cast<belle_sip_object_t *>(const_cast<belle_sip_header_t *>(header));
    const void *fault = object ? belle_sip_object_data_get(object, kFaultKey) : nullptr;
    return fault ? QString::fromUtf8(static_cast<const char *>(fault)) : QString();
}

SIPRefusal SIPReplacesHeader::refusal(belle_sip_provider_t *provider, belle_sip_request_t *request)
{
    if (std::strcmp(belle_sip_request_get_method(request), "INVITE") != 0)
        return {};
    // liblinphone reads the first by its type, whatever the name it was written under.
    QList<belle_sip_header_replaces_t *> all;
    belle_sip_list_t *headers = belle_sip_message_get_all_headers(BELLE_SIP_MESSAGE(request));
    for (belle_sip_list_t *it = headers; it; it = it->next)
        if (BELLE_SIP_OBJECT_IS_INSTANCE_OF(it->data, belle_sip_header_replaces_t))
            all.append(static_cast<belle_sip_header_replaces_t *>(it->data));
    // This frees the list's nodes only; the collected headers still belong to the request and are
    // used below.
    belle_sip_list_free(headers);
    if (all.isEmpty())
        return {};
    const QByteArray badRequest = QByteArrayLiteral("Bad Request");
    if (all.size() > 1)
        return {400, badRequest, QStringLiteral("it names %1 calls to replace").arg(all.size())};
    belle_sip_header_replaces_t *replaces = all.first();
    // Comes before the field checks so that the answer's log text gives the parser's reason
    // instead of the general one.
    if (const QString fault = faultOf(BELLE_SIP_HEADER(replaces)); !fault.isEmpty())
        return {400, badRequest, QStringLiteral("its Replaces header names no call (%1)").arg(fault)};
    const char *callId = belle_sip_header_replaces_get_call_id(replaces);
    const char *toTag = belle_sip_header_replaces_get_to_tag(replaces);
    const char *fromTag = belle_sip_header_replaces_get_from_tag(replaces);
    if (!callId || !*callId || !toTag || !fromTag)
        return {400, badRequest, QStringLiteral("its Replaces header names no call")};
    // RFC 3891 3: the to-tag is ours, the from-tag the far end's.
    belle_sip_dialog_t *dialog = provider ? belle_sip_provider_find_dialog(provider, callId, toTag, fromTag) : nullptr;
    const QByteArray noCall = QByteArrayLiteral("Call/Transaction Does Not Exist");
    if (!dialog)
        return {481, noCall, QStringLiteral("it would replace a call the engine does not have")};
    switch (belle_sip_dialog_get_state(dialog)) {
    case BELLE_SIP_DIALOG_EARLY:
        // Being the server side means the early call came in to us; one we placed ourselves falls
        // through to the empty result and may be replaced.
        if (belle_sip_dialog_is_server(dialog))
            return {481, noCall, QStringLiteral("it would replace a call still ringing here")};
        return {};
    case BELLE_SIP_DIALOG_CONFIRMED:
        // Found by its lower-case name, which stackParse() writes however the far end spelt it. An
        // answered call with early-only gives 486, without it no refusal.
        if (belle_sip_parameters_has_parameter(BELLE_SIP_PARAMETERS(replaces), "early-only"))
            return {486, QByteArrayLiteral("Busy Here"), QStringLiteral("it would replace only a call not yet answered")};
        return {};
    // Takes in every state besides early and confirmed, not just a terminated dialog.
    default:
        return {603, QByteArrayLiteral("Declined"), QStringLiteral("it would replace a call that has ended")};
    }
}
