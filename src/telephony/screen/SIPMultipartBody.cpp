#include "SIPMultipartBody.h"

#include <belle-sip/belle-sip.h>

#include <QList>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Where a message refused for its Content-Type keeps why, in the stack's own object data (no
// peer can set it).
constexpr const char *kFaultKey = "keltrano-body-fault";

QByteArray unquoted(const QByteArray &value)
{
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
        return value;
    QByteArray out;
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        if (value.at(i) == '\\' && i + 2 < value.size())
            ++i;
        out += value.at(i);
    }
    return out;
}

void markFault(belle_sip_message_t *message, const char *why)
{
    belle_sip_object_data_set(BELLE_SIP_OBJECT(message), kFaultKey, strdup(why), free);
}

belle_sip_header_content_type_t *contentType(belle_sip_message_t *message)
{
    return belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
}

belle_sip_multipart_body_handler_t *multipart(belle_sip_message_t *message)
{
    belle_sip_body_handler_t *body = belle_sip_message_get_body_handler(message);
    if (!body || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(body, belle_sip_multipart_body_handler_t))
        return nullptr;
    return BELLE_SIP_MULTIPART_BODY_HANDLER(body);
}
} // namespace

bool SIPMultipartBody::isBoundary(const QByteArray &boundary)
{
    if (boundary.isEmpty() || boundary.size() > 70 || boundary.endsWith(' '))
        return false;
    for (const char c : boundary) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && !std::strchr("'()+_,-./:=? ", c))
            return false;
    }
    return true;
}

void SIPMultipartBody::prepare(belle_sip_message_t *message)
{
    belle_sip_header_content_type_t *type = message ? contentType(message) : nullptr;
    const char *major = type ? belle_sip_header_content_type_get_type(type) : nullptr;
    if (!major || strcasecmp(major, "multipart") != 0)
        return;
    // The parser keeps the last of parameters of one name; names differing in case are two.
    belle_sip_parameters_t *parameters = BELLE_SIP_PARAMETERS(type);
    QList<QByteArray> names;
    QByteArray value;
    for (const belle_sip_list_t *it = belle_sip_parameters_get_parameter_names(parameters); it; it = it->next) {
        const char *name = static_cast<const char *>(it->data);
        if (!name || strcasecmp(name, "boundary") != 0)
            continue;
        names.append(QByteArray(name));
        const char *given = belle_sip_parameters_get_parameter(parameters, name);
        value = given ? QByteArray(given) : QByteArray();
    }
    const QByteArray boundary = unquoted(value);
    const char *why = names.isEmpty()       ? "its multipart body names no boundary"
                      : names.size() > 1     ? "its multipart body names more than one boundary"
                      : !isBoundary(boundary) ? "its multipart boundary is not one MIME allows"
                                              : nullptr;
    if (why) {
        // Without a Content-Type the stack takes the body as plain bytes, which nobody reads:
        // the message is refused before that. Every one goes (the stack would take a second one
        // in the first one's place).
        markFault(message, why);
        belle_sip_message_remove_header(message, BELLE_SIP_CONTENT_TYPE);
        return;
    }
    // The stack compares the type with "multipart" as written, and takes the boundary from the
    // first ";boundary=" of the header to the end of it.
    belle_sip_header_content_type_set_type(type, "multipart");
    for (const QByteArray &name : std::as_const(names))
        belle_sip_parameters_remove_parameter(parameters, name.constData());
    belle_sip_parameters_set_parameter(parameters, "boundary", boundary.constData());
}

namespace {
// The stack writes the parts it found with its own delimiters and header spelling, never more
// than the body's size: written longer than it came, it never ends (it retries with ever larger
// buffers until memory runs out). Written once without a size, the length of that writing.
size_t writtenLength(belle_sip_body_handler_t *handler)
{
    belle_sip_body_handler_set_size(handler, 0);
    char *written = belle_sip_object_to_string(handler);
    const size_t length = written ? std::strlen(written) : 0;
    belle_sip_free(written);
    return length;
}

// Whether the stack writes the body again within the length it wrote it in (it does for every
// reader: liblinphone copies it for every INVITE, ACK and answer to one). A last part with nothing
// in it never fits then: the writer asks for a byte more than is left, and the stack retries with
// ever larger buffers until memory runs out. Tried here once, in room enough for the whole.
bool writesWhole(belle_sip_body_handler_t *handler)
{
    const size_t size = belle_sip_body_handler_get_size(handler);
    const size_t length = writtenLength(handler);
    bool whole = length > 0;
    if (whole) {
        belle_sip_body_handler_set_size(handler, length);
        std::vector<char> room(2 * length + 1024);
        size_t offset = 0;
        whole = belle_sip_object_marshal(BELLE_SIP_OBJECT(handler), room.data(), room.size(), &offset) == BELLE_SIP_OK
                && offset == length;
    }
    belle_sip_body_handler_set_size(handler, size);
    return whole;
}
} // namespace

QString SIPMultipartBody::fault(belle_sip_message_t *message)
{
    if (!message)
        return {};
    if (const char *why = static_cast<const char *>(belle_sip_object_data_get(BELLE_SIP_OBJECT(message), kFaultKey)))
        return QString::fromLatin1(why);
    belle_sip_multipart_body_handler_t *body = multipart(message);
    if (body && !belle_sip_multipart_body_handler_get_parts(body))
        return QStringLiteral("its multipart body does not match its boundary");
    if (body && !writesWhole(BELLE_SIP_BODY_HANDLER(body)))
        return QStringLiteral("the stack cannot write its multipart body out again");
    return {};
}

void SIPMultipartBody::settle(belle_sip_message_t *message)
{
    belle_sip_multipart_body_handler_t *body = message ? multipart(message) : nullptr;
    if (!body || !belle_sip_multipart_body_handler_get_parts(body))
        return;
    // That writing's length becomes the body's size and its Content-Length, which is what
    // liblinphone copies.
    belle_sip_body_handler_t *handler = BELLE_SIP_BODY_HANDLER(body);
    const size_t length = writtenLength(handler);
    belle_sip_body_handler_set_size(handler, length);
    if (auto *header = belle_sip_message_get_header_by_type(message, belle_sip_header_content_length_t))
        belle_sip_header_content_length_set_content_length(header, length);
}

void SIPMultipartBody::dropBody(belle_sip_message_t *message)
{
    // The stack takes the Content-Type and Content-Length away with the body.
    if (message)
        belle_sip_message_set_body_handler(message, nullptr);
}
