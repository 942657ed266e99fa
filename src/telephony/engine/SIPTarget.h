#pragma once

#include <QString>

// Turns a call or transfer target from typed text, a link or a contact into a request URI. A
// number may hold only dial characters (visual separators are dropped); a "sip:" target must be
// a plain user@host[:port] address, optionally with a transport parameter, so nothing can smuggle
// URI headers or parameters into the request. Both are length-capped: the stack's address parser
// slows down sharply on long user parts, and no real target comes near the caps.
namespace SIPTarget {
// Longest number accepted, as typed (separators included).
constexpr int kMaxNumberLength = 64;
// Longest "sip:" target accepted, and the longest user part within it.
constexpr int kMaxSipUriLength = 512;
constexpr int kMaxSipUserLength = 128;

// Empty when the target is refused.
QString buildUri(const QString &target, const QString &host, const QString &port,
                 const QString &transport);
// The target of a transfer as the transferee should dial it: a number is named in the account's
// domain, without our server's port or transport (the transferee reaches it through its own
// registrar).
QString buildTransferUri(const QString &target, const QString &domain);
bool isDialString(const QString &number);
bool isPlainSipUri(const QString &uri);
} // namespace SIPTarget
