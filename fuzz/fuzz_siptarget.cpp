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
    // A target taken as a "sip:" address is passed on exactly as it was checked.
    if (target.startsWith(QLatin1String("sip:")) && !uri.isEmpty())
        FuzzSupport::check(uri == target && SIPTarget::isPlainSipUri(uri), "sip: targets pass unchanged");
    return 0;
}
