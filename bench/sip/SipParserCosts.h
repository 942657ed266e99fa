#pragma once

#include <QTextStream>

// The SIP stack's parser at each limit of what the engine gives it (SIPDatagramCheck), and beyond:
// a message just inside each limit (and at two and four times it, where the stack would be given
// that much), parsed as the stack parses what it reads (belle-sip's parser through the engine's
// correction, which takes out the headers nothing reads first), beside the library's own parser
// on the same bytes and the screen's own look at them. Milliseconds of the window's thread, the
// median and the worst of a few dozen parses. Needs no engine.
namespace SipParserCosts {
void run(QTextStream &out, int repeats);
}
