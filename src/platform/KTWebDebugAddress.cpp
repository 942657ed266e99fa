#include "KTWebDebugAddress.h"

#include <QSet>

namespace {
// The hosts of the engine's debug pages (Chromium's list of debug URLs and the browser's own
// quit and restart pages): each crashes, kills, hangs or starves a process of the engine, the
// program's own among them.
const QSet<QString> &debugHosts()
{
    static const QSet<QString> hosts{
        QStringLiteral("badcastcrash"),
        QStringLiteral("checkcrash"),
        QStringLiteral("crash"),
        QStringLiteral("crashdump"),
        QStringLiteral("delayeduithreadhang"),
        QStringLiteral("gpu-java-crash"),
        QStringLiteral("gpuclean"),
        QStringLiteral("gpucrash"),
        QStringLiteral("gpuhang"),
        QStringLiteral("hang"),
        QStringLiteral("heapcorruptioncrash"),
        QStringLiteral("inducebrowsercrashforrealz"),
        QStringLiteral("inducebrowserdcheckforrealz"),
        QStringLiteral("inducebrowserheapcorruption"),
        QStringLiteral("kill"),
        QStringLiteral("memory-exhaust"),
        QStringLiteral("memory-pressure-critical"),
        QStringLiteral("memory-pressure-moderate"),
        QStringLiteral("ppapiflashcrash"),
        QStringLiteral("ppapiflashhang"),
        QStringLiteral("quit"),
        QStringLiteral("restart"),
        QStringLiteral("shorthang"),
        QStringLiteral("uithreadhang"),
        QStringLiteral("webuijserror"),
    };
    return hosts;
}

// Read as the engine reads an address of a scheme with a host: blanks and controls around it and
// tabs and line breaks inside it do not count, slashes and backslashes after the scheme are one,
// escapes in the host are decoded, a user name before "@" and a port after ":" are not the host,
// and compatibility forms (full-width letters) are folded.
bool isDebugText(QString text, int depth)
{
    text.remove(QLatin1Char('\t')).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start).unicode() <= 0x20)
        ++start;
    while (end > start && text.at(end - 1).unicode() <= 0x20)
        --end;
    text = text.mid(start, end - start);
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    const QString scheme = text.left(colon).toLower();
    QString rest = text.mid(colon + 1);
    if (scheme == QLatin1String("view-source"))
        return depth < 4 && isDebugText(rest, depth + 1);
    if (scheme != QLatin1String("chrome") && scheme != QLatin1String("about"))
        return false;
    rest = QUrl::fromPercentEncoding(rest.toUtf8());
    qsizetype from = 0;
    while (from < rest.size() && (rest.at(from) == QLatin1Char('/') || rest.at(from) == QLatin1Char('\\')))
        ++from;
    qsizetype to = from;
    while (to < rest.size() && !QStringLiteral("/\\?#").contains(rest.at(to)))
        ++to;
    QString host = rest.mid(from, to - from);
    host = host.mid(host.lastIndexOf(QLatin1Char('@')) + 1);
    host = host.left(host.indexOf(QLatin1Char(':')) < 0 ? host.size() : host.indexOf(QLatin1Char(':')));
    host = host.normalized(QString::NormalizationForm_KC).toLower();
    QString folded;
    for (const QChar c : std::as_const(host))
        if (c.category() != QChar::Other_Format)
            folded += c;
    while (folded.endsWith(QLatin1Char('.')))
        folded.chop(1);
    return debugHosts().contains(folded);
}
} // namespace

bool KTWebDebugAddress::isDebugAddress(const QString &address)
{
    return isDebugText(address, 0);
}

bool KTWebDebugAddress::isDebugAddress(const QUrl &url)
{
    // Both forms: the engine is handed the encoded one, a person reads the decoded one.
    return isDebugText(url.toString(QUrl::FullyEncoded), 0) || isDebugText(url.toString(), 0);
}
