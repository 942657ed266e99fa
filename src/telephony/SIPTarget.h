#pragma once

#include <QString>

// Turns a call or transfer target from typed text, a link or a contact into a request URI. A
// number may hold only dial characters (visual separators are dropped); a "sip:" target must be
// a plain user@host[:port] address, optionally with a transport parameter, so nothing can smuggle
// URI headers or parameters into the request.
namespace SIPTarget {
// Empty when the target is refused.
QString buildUri(const QString &target, const QString &host, const QString &port,
                 const QString &transport);
bool isDialString(const QString &number);
bool isPlainSipUri(const QString &uri);
} // namespace SIPTarget
