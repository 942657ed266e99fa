// Call targets from typed text, links and contacts: the input is split at line feeds into target,
// host, port and transport.
#include "FuzzSupport.h"
#include "SIPTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QString> parts = FuzzSupport::lines(data, size);
    const QString target = parts.value(0);
    const QString uri = SIPTarget::buildUri(target, parts.value(1, QStringLiteral("h")), parts.value(2, QStringLiteral("5061")),
                                            parts.value(3, QStringLiteral("tls")));
    (void)SIPTarget::isDialString(target);
    (void)SIPTarget::isPlainSipUri(target);
    // A "sip:" target is only ever passed on as a plain address.
    if (target.startsWith(QLatin1String("sip:")) && !uri.isEmpty())
        FuzzSupport::check(SIPTarget::isPlainSipUri(uri), "sip: targets come out plain");
    return 0;
}
