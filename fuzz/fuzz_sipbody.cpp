// A datagram as the SIP stack's channel reads it, with the engine's corrections in front (the
// parse correction, SIPStackCorrections::messageParseRaw, with the header forms it rewrites and the
// body headers it puts right: SIPHeaderForms, SIPBodyHeaders, SIPMultipartBody): belle-sip's own
// parser, called through that correction as the program's channel calls it, and its body handlers run as its
// channel runs them (belle-sip 5.1, channel.c: the headers, then the body handler the headers call
// for, the body, the end of the transfer and its decoding, in an iteration of the stack's loop),
// the engine's guard takes or refuses it, and what liblinphone does with a call's body follows
// (extractBody, then its split of a multipart copy). Whatever the corrections let through, the
// stack reads whole and keeps nothing of, and liblinphone's copy is that body, every part of it.
#include "FuzzSupport.h"
#include "SIPBodyHeaders.h"
#include "SIPMultipartBody.h"
#include "SIPStackCorrections.h"

#include <belle-sip/belle-sip.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

// What the channel calls of a body handler: exported by the library, declared in none of its
// public headers. The progress callback of a multipart body splits it into its parts once all of
// it came.
extern "C" {
void belle_sip_body_handler_begin_recv_transfer(belle_sip_body_handler_t *handler);
void belle_sip_body_handler_recv_chunk(belle_sip_body_handler_t *handler, belle_sip_message_t *message, uint8_t *buffer, size_t size);
void belle_sip_body_handler_end_transfer(belle_sip_body_handler_t *handler);
void belle_sip_multipart_body_handler_progress_cb(belle_sip_body_handler_t *handler, belle_sip_message_t *message, void *data,
                                                  size_t transferred, size_t expected);
}

namespace {

// The boundary of a multipart Content-Type as the stack takes it: the rest of its own writing of
// the header after the first ";boundary=" (none: a boundary of its own making).
const char *stackBoundary(belle_sip_header_content_type_t *type)
{
    const char *unparsed = belle_sip_header_get_unparsed_value(BELLE_SIP_HEADER(type));
    const char *boundary = unparsed ? std::strstr(unparsed, ";boundary=") : nullptr;
    // The stack reads on from what it found without looking: a multipart type it sees names one.
    FuzzSupport::check(boundary != nullptr, "a multipart Content-Type the stack reads names a boundary");
    boundary += std::strlen(";boundary=");
    return *boundary ? boundary : nullptr;
}

bool isMultipart(belle_sip_header_content_type_t *type)
{
    const char *major = type ? belle_sip_header_content_type_get_type(type) : nullptr;
    return major && std::strcmp(major, "multipart") == 0;
}

size_t partCount(const belle_sip_body_handler_t *handler)
{
    if (!handler || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(handler, belle_sip_multipart_body_handler_t))
        return 0;
    size_t count = 0;
    for (const belle_sip_list_t *it = belle_sip_multipart_body_handler_get_parts(BELLE_SIP_MULTIPART_BODY_HANDLER(handler)); it; it = it->next)
        ++count;
    return count;
}

// The channel's check_body: the handler the headers call for, told the body's size.
belle_sip_body_handler_t *bodyHandlerFor(belle_sip_message_t *message, size_t contentLength)
{
    auto *length = belle_sip_message_get_header_by_type(message, belle_sip_header_content_length_t);
    auto *type = belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
    belle_sip_header_t *encoding = belle_sip_message_get_header(message, "Content-Encoding");
    belle_sip_body_handler_t *handler;
    if (encoding) {
        handler = BELLE_SIP_BODY_HANDLER(belle_sip_memory_body_handler_new(nullptr, nullptr));
        belle_sip_body_handler_add_header(handler, encoding);
    } else if (isMultipart(type)) {
        handler = BELLE_SIP_BODY_HANDLER(
            belle_sip_multipart_body_handler_new(belle_sip_multipart_body_handler_progress_cb, nullptr, nullptr, stackBoundary(type)));
    } else {
        handler = BELLE_SIP_BODY_HANDLER(belle_sip_memory_body_handler_new(nullptr, nullptr));
    }
    belle_sip_body_handler_set_size(handler, contentLength);
    belle_sip_body_handler_add_header(handler, BELLE_SIP_HEADER(length));
    belle_sip_body_handler_add_header(handler, BELLE_SIP_HEADER(type));
    belle_sip_message_set_body_handler(message, handler);
    return handler;
}

// The channel's uncompress_body_if_required, once the body is in.
void decode(belle_sip_message_t *message)
{
    belle_sip_body_handler_t *handler = belle_sip_message_get_body_handler(message);
    belle_sip_header_t *encoding = belle_sip_message_get_header(message, "Content-Encoding");
    if (!handler || !encoding || belle_sip_message_get_body_size(message) == 0
        || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(handler, belle_sip_memory_body_handler_t))
        return;
    auto *memory = BELLE_SIP_MEMORY_BODY_HANDLER(handler);
    const char *named = belle_sip_header_get_unparsed_value(encoding);
    // Its decoder keeps its memory when the stream is cut short (the sanitizers' leak check sees
    // it; the plain replay sees this).
    FuzzSupport::check(std::strcmp(named, "deflate") != 0, "the stack decodes no deflate body");
    if (belle_sip_memory_body_handler_unapply_encoding(memory, named) != 0)
        return;
    auto *type = belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t);
    auto *length = belle_sip_message_get_header_by_type(message, belle_sip_header_content_length_t);
    belle_sip_header_content_length_set_content_length(length, belle_sip_body_handler_get_size(handler));
    belle_sip_message_remove_header_from_ptr(message, encoding);
    if (isMultipart(type)) {
        const char *boundary = stackBoundary(type);
        belle_sip_message_set_body_handler(message, BELLE_SIP_BODY_HANDLER(belle_sip_multipart_body_handler_new_from_buffer(
                                                        belle_sip_memory_body_handler_get_buffer(memory), belle_sip_body_handler_get_size(handler),
                                                        boundary)));
    }
}

// liblinphone's SalCallOp::extractBody: as many bytes as the Content-Length says, from the body
// the stack gives. A multipart copy it splits again (ContentManager::multipartToContentList,
// sal_body_handler_from_content): a copy of the text up to its first NUL, read for the copy's
// size, by a boundary taken from the body itself (its Content-Type keeps no parameters): the rest
// of the first line after a line break and "--".
void extractBody(belle_sip_message_t *message)
{
    auto *length = belle_sip_message_get_header_by_type(message, belle_sip_header_content_length_t);
    const size_t size = length ? belle_sip_header_content_length_get_content_length(length) : 0;
    const char *content = belle_sip_message_get_body(message);
    if (size == 0 || !content)
        return;
    FuzzSupport::check(size <= belle_sip_message_get_body_size(message), "liblinphone copies no more than the body the stack holds");
    const std::string copy(content, size);
    belle_sip_body_handler_t *handler = belle_sip_message_get_body_handler(message);
    const size_t parts = partCount(handler);
    if (!parts)
        return;
    // What liblinphone copies and splits is all of the stack's writing, and no more.
    FuzzSupport::check(std::strlen(content) == size, "the Content-Length is the length of the body the stack writes");
    const char *boundary = belle_sip_multipart_body_handler_get_boundary(BELLE_SIP_MULTIPART_BODY_HANDLER(handler));
    auto *again = belle_sip_multipart_body_handler_new_from_buffer(copy.data(), copy.size(), boundary);
    belle_sip_object_ref(again);
    FuzzSupport::check(partCount(BELLE_SIP_BODY_HANDLER(again)) == parts, "the written body holds every part the stack found");
    belle_sip_object_unref(again);

    char *text = strdup(copy.c_str());
    size_t start = 2;
    while (start < size && (text[start] != '-' || text[start - 1] != '-' || (start > 2 && text[start - 2] != '\n')))
        ++start;
    size_t end = start;
    while (end < size && text[end] != '\n' && text[end] != '\r')
        ++end;
    // Without such a line liblinphone has no body handler, which it then writes to.
    FuzzSupport::check(start != end, "liblinphone finds a line to split the body by");
    const std::string found(text + start, end - start);
    auto *split = belle_sip_multipart_body_handler_new_from_buffer(text, size, found.c_str());
    belle_sip_object_ref(split);
    belle_sip_object_unref(split);
    free(text);
}

// The datagram read as the channel reads it, then taken or refused as the engine does.
void channelRead(const char *begin, size_t size)
{
    // The headers end at the first blank line of the channel's buffer, which ends in a NUL.
    const char *blank = std::strstr(begin, "\r\n\r\n");
    if (!blank)
        return;
    size_t read = 0;
    // As the program's channel calls the parser: through the engine's correction, which also puts
    // the body's headers the way the channel reads them next.
    static const void *const reader = dlsym(RTLD_DEFAULT, "belle_sip_channel_parse_stream");
    FuzzSupport::check(reader && SIPStackCorrections::calledByChannelReader(reader), "the parse is called as the channel calls it");
    belle_sip_message_t *message = SIPStackCorrections::messageParseRaw(begin, size_t(blank - begin) + 4, &read, reader);
    if (!message)
        return;
    belle_sip_object_ref(message);
    // A message the parser read nothing of is none for the channel (the correction frees it); the
    // SIP channel's messages are SIP ones.
    FuzzSupport::check(read > 0, "the channel is handed only messages read whole");
    const bool http = BELLE_SIP_OBJECT_IS_INSTANCE_OF(message, belle_http_request_t)
                      || BELLE_SIP_OBJECT_IS_INSTANCE_OF(message, belle_http_response_t);
    if (!http) {
        auto *length = belle_sip_message_get_header_by_type(message, belle_sip_header_content_length_t);
        const size_t contentLength = length ? belle_sip_header_content_length_get_content_length(length) : 0;
        // A body longer than the datagram never completes.
        const bool whole = contentLength <= size - read;
        if (whole && contentLength > 0) {
            belle_sip_body_handler_t *handler = bodyHandlerFor(message, contentLength);
            belle_sip_body_handler_begin_recv_transfer(handler);
            belle_sip_body_handler_recv_chunk(handler, message, reinterpret_cast<uint8_t *>(const_cast<char *>(begin + read)), contentLength);
            belle_sip_body_handler_end_transfer(handler);
            decode(message);
        }
        // The engine's guard: a request whose body the stack could not read, or should not have
        // decoded, is refused before anything reads it; an answer to ours is taken without it.
        const bool unread = !SIPBodyHeaders::fault(message).why.isEmpty() || !SIPMultipartBody::fault(message).isEmpty();
        if (whole && !(unread && belle_sip_message_is_request(message))) {
            if (unread)
                SIPMultipartBody::dropBody(message);
            SIPMultipartBody::settle(message);
            extractBody(message);
        }
    }
    belle_sip_object_unref(message);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    belle_sip_set_log_level(BELLE_SIP_LOG_FATAL);
    // Every object of the stack is counted, so what a message leaves behind is seen.
    belle_sip_object_enable_leak_detector(TRUE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string datagram(reinterpret_cast<const char *>(data), size);
    // The channel reads within an iteration of the stack's main loop, whose pool frees the
    // objects nobody took when the iteration ends.
    const int objects = belle_sip_object_get_object_count();
    belle_sip_object_pool_t *pool = belle_sip_object_pool_push();
    channelRead(datagram.c_str(), size);
    belle_sip_object_unref(pool);
    FuzzSupport::check(belle_sip_object_get_object_count() == objects, "the stack keeps no object of the message");
    return 0;
}
