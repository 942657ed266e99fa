#include "SIPSessionBody.h"

#include <belle-sip/belle-sip.h>

#include <QList>
#include <QStringList>

#include <cstring>
#include <strings.h>

namespace {
struct Part
{
    QByteArray type;        // "type/subtype", lower case; text/plain when the part names none (RFC 2045)
    QByteArray disposition; // lower case; empty when the part names none
    bool optional = false;  // handling=optional
    belle_sip_body_handler_t *handler = nullptr;
};

QByteArray unquoted(QByteArray value)
{
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

// A part's header as the stack writes it ("Name: value;params"), split into its value and the
// value of one parameter.
bool readHeader(belle_sip_header_t *header, const char *wanted, QByteArray *value, QByteArray *handling)
{
    const char *name = belle_sip_header_get_name(header);
    if (!name || strcasecmp(name, wanted) != 0)
        return false;
    char *written = belle_sip_object_to_string(header);
    const QByteArray line(written ? written : "");
    belle_sip_free(written);
    const qsizetype colon = line.indexOf(':');
    const QList<QByteArray> fields = line.mid(colon + 1).split(';');
    *value = fields.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const qsizetype equals = fields.at(i).indexOf('=');
        if (equals > 0 && fields.at(i).left(equals).trimmed().toLower() == "handling")
            *handling = unquoted(fields.at(i).mid(equals + 1)).toLower();
    }
    return true;
}

belle_sip_multipart_body_handler_t *multipartOf(belle_sip_message_t *message)
{
    belle_sip_body_handler_t *body = message ? belle_sip_message_get_body_handler(message) : nullptr;
    if (!body || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(body, belle_sip_multipart_body_handler_t))
        return nullptr;
    return BELLE_SIP_MULTIPART_BODY_HANDLER(body);
}

QList<Part> partsOf(belle_sip_multipart_body_handler_t *body)
{
    QList<Part> out;
    for (const belle_sip_list_t *it = belle_sip_multipart_body_handler_get_parts(body); it; it = it->next) {
        Part part;
        part.handler = BELLE_SIP_BODY_HANDLER(it->data);
        for (const belle_sip_list_t *h = belle_sip_body_handler_get_headers(part.handler); h; h = h->next) {
            QByteArray value;
            QByteArray handling;
            if (readHeader(BELLE_SIP_HEADER(h->data), "Content-Type", &value, &handling))
                part.type = value;
            else if (readHeader(BELLE_SIP_HEADER(h->data), "Content-Disposition", &value, &handling)) {
                part.disposition = value;
                part.optional = handling == "optional";
            }
        }
        if (part.type.isEmpty())
            part.type = "text/plain";
        out.append(part);
    }
    return out;
}

bool isAlternative(belle_sip_message_t *message)
{
    auto *type = belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
    const char *subtype = type ? belle_sip_header_content_type_get_subtype(type) : nullptr;
    return subtype && strcasecmp(subtype, "alternative") == 0;
}

bool isSdp(const Part &part)
{
    return part.type == "application/sdp" && BELLE_SIP_OBJECT_IS_INSTANCE_OF(part.handler, belle_sip_memory_body_handler_t);
}

// The part that becomes the body: the first SDP, or in alternatives the last one.
const Part *sessionPart(const QList<Part> &parts, bool alternative)
{
    const Part *found = nullptr;
    for (const Part &part : parts) {
        if (!isSdp(part))
            continue;
        found = &part;
        if (!alternative)
            break;
    }
    return found;
}
} // namespace

bool SIPSessionBody::carriesSession(const char *method)
{
    for (const char *m : {"INVITE", "ACK", "UPDATE", "PRACK"})
        if (method && std::strcmp(method, m) == 0)
            return true;
    return false;
}

QString SIPSessionBody::requiredPartNotRead(belle_sip_message_t *message)
{
    belle_sip_multipart_body_handler_t *body = multipartOf(message);
    if (!body || isAlternative(message))
        return {};
    const QList<Part> parts = partsOf(body);
    const Part *session = sessionPart(parts, false);
    for (const Part &part : parts) {
        if (&part == session || part.optional)
            continue;
        // Another SDP, or a part of any other type, that must be handled: the engine takes one
        // session description and nothing else.
        return QStringLiteral("its multipart body holds a part of %1 that must be handled").arg(QString::fromLatin1(part.type.left(60)));
    }
    return {};
}

QString SIPSessionBody::keepSessionOnly(belle_sip_message_t *message)
{
    belle_sip_multipart_body_handler_t *body = multipartOf(message);
    if (!body)
        return {};
    const QList<Part> parts = partsOf(body);
    const Part *session = sessionPart(parts, isAlternative(message));
    QStringList left;
    for (const Part &part : parts)
        if (&part != session)
            left << QString::fromLatin1(part.type.left(60));
    QByteArray sdp;
    if (session) {
        const auto *memory = BELLE_SIP_MEMORY_BODY_HANDLER(session->handler);
        const char *bytes = static_cast<const char *>(belle_sip_memory_body_handler_get_buffer(memory));
        const size_t size = belle_sip_body_handler_get_size(session->handler);
        if (bytes)
            sdp = QByteArray(bytes, qsizetype(size));
    }
    // The stack takes one Content-Type and Content-Length away with the body; any other goes too,
    // and so does a disposition of the whole multipart body.
    belle_sip_message_set_body_handler(message, nullptr);
    belle_sip_message_remove_header(message, BELLE_SIP_CONTENT_TYPE);
    belle_sip_message_remove_header(message, BELLE_SIP_CONTENT_LENGTH);
    belle_sip_message_remove_header(message, "Content-Disposition");
    if (!sdp.isEmpty()) {
        belle_sip_message_add_header(message, BELLE_SIP_HEADER(belle_sip_header_content_type_create("application", "sdp")));
        belle_sip_message_add_header(message, BELLE_SIP_HEADER(belle_sip_header_content_length_create(size_t(sdp.size()))));
        belle_sip_message_set_body_handler(
            message, BELLE_SIP_BODY_HANDLER(belle_sip_memory_body_handler_new_copy_from_buffer(sdp.constData(), size_t(sdp.size()), nullptr, nullptr)));
    } else {
        belle_sip_message_add_header(message, BELLE_SIP_HEADER(belle_sip_header_content_length_create(0)));
    }
    return left.isEmpty() ? QStringLiteral("nothing") : left.join(QStringLiteral(", "));
}

bool SIPSessionBody::dropEmptyMultipart(belle_sip_message_t *message)
{
    auto *type = message ? belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t) : nullptr;
    const char *major = type ? belle_sip_header_content_type_get_type(type) : nullptr;
    if (!major || strcasecmp(major, "multipart") != 0 || belle_sip_message_get_body_handler(message))
        return false;
    belle_sip_message_remove_header(message, BELLE_SIP_CONTENT_TYPE);
    belle_sip_message_remove_header(message, "Content-Disposition");
    return true;
}
