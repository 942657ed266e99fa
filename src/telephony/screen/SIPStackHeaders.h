#pragma once

#include <QByteArrayView>

// The headers of a message that anything behind the screen reads: belle-sip (its transactions,
// dialogs, channels, refreshers and challenges), liblinphone (calls, registrations, transfers,
// what it shows of a caller) and the engine's own checks after the parse. Every other header (a
// carrier's P-Charging-Vector, History-Info, Remote-Party-ID, X- headers, …) is taken out before
// the stack parses a message (SIPHeaderForms): the parser's cost grows with the headers it is
// given and the number of their names, and nothing would read them. The limits of what the stack
// may be given (SIPDatagramCheck) count the headers read alone.
//
// Found from the libraries' sources (belle-sip 5.1, liblinphone 5.1; mediastreamer2 reads no SIP
// header): the headers they look up by name or type on a received message, and those belle-sip
// copies into its answers (Timestamp into a 100).
//
// Session-Expires and Min-SE are read only in answers to our requests: the engine takes no session
// timers (it answers 420 to a request requiring them), and a UAS that does not support them
// ignores both (RFC 4028 9). liblinphone read them in requests with atoi, whatever its own
// setting: a huge Session-Expires overflowed and was answered 422 Session Interval Too Small.
namespace SIPStackHeaders {

// Whether a header of this name (full or compact, any case) is read, in a request or an answer.
bool read(QByteArrayView name, bool request);

// The full name of a compact one (RFC 3261 7.3.3 and the extensions' letters), or null.
const char *fullName(char letter);

} // namespace SIPStackHeaders
