#pragma once

#include <QString>

// Reading the remote party of a call, shared by the controller's call files.
namespace AppDelegateCalls {

// The number of a SIP remote address: the user part; a long number or one beginning with '+'
// keeps only its decimal digits (and the '+').
QString numberFromRemote(const QString &remote);
// The decimal digits of the user part of a SIP remote party.
QString digitsFromRemote(const QString &remote);
// A number as the screens show it: formatted, or as given when it does not format.
QString displayNumber(const QString &number);

} // namespace AppDelegateCalls
