/*
 * Builds numbered names, looks for the first free one in a folder and renames a finished file to
 * it. What uniquePath finds holds only for that moment, so moveIntoFolder uses calls that refuse
 * to replace and looks again when the name was taken in between.
 */
#include "KTUniqueFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KTUniqueFile {

QString parenthesizedName(const QString &name, int n)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // One arg() call: a chained one would fill a "%2" inside the name itself.
    const QString number = QString::number(n);
    // A dot at index 0 does not split: with n = 1, ".profile" becomes ".profile (1)" and
    // "a.tar.gz" becomes "a.tar (1).gz".
    if (dot > 0)
        return QStringLiteral("%1 (%2).%3").arg(name.left(dot), number, name.mid(dot + 1));
    return QStringLiteral("%1 (%2)").arg(name, number);
}

QString dashedName(const QString &name, int n)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString number = QString::number(n);
    // Nothing after the last dot means no suffix, and the dot goes: "name." with n = 2 gives
    // "name-2".
    if (dot >= 0 && dot + 1 < name.size())
        return QStringLiteral("%1-%2.%3").arg(name.left(dot), number, name.mid(dot + 1));
    return QStringLiteral("%1-%2").arg(dot >= 0 ? name.left(dot) : name, number);
}

QString uniquePath(const QString &name, const QString &folder, const NameRule &rule)
{
    const QDir dir(folder);
    QString candidate = dir.filePath(name);
    // lstat, so a dangling link also counts as taken.
    auto exists = [](const QString &p) {
        struct stat st {};
        return ::lstat(QFile::encodeName(p).constData(), &st) == 0;
    };
    for (int n = 1; exists(candidate); ++n)
        candidate = dir.filePath(rule(name, n));
    return candidate;
}

QString moveIntoFolder(const QString &from, const QString &name, const QString &folder, const NameRule &rule)
{
    const QByteArray f = QFile::encodeName(from);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString target = uniquePath(name, folder, rule);
        const QByteArray t = QFile::encodeName(target);
        if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EINVAL || errno == ENOSYS) {
            // link(2) fails rather than replace, too.
            if (::link(f.constData(), t.constData()) == 0) {
                ::unlink(f.constData());
                return target;
            }
        }
        // errno comes from link if that was tried, otherwise from renameat2. Only a taken name is
        // worth another round.
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

} // namespace KTUniqueFile
