#pragma once

#include <QString>

#include <functional>

// Placing a finished file in a folder without ever replacing one that is there. The name rule
// gives the n-th alternative (n from 1) of a wanted name; chat downloads, service-pane downloads
// and the browser each number names their own way.
namespace KTUniqueFile {

using NameRule = std::function<QString(const QString &name, int n)>;

// "stem (n).ext", the stem being everything before the last dot not at the start.
QString parenthesizedName(const QString &name, int n);
// "base-n.suffix", base and suffix split at the last dot ("base-n" without a suffix).
QString dashedName(const QString &name, int n);

// "name", then rule(name, 1), rule(name, 2) … in `folder`: the first path that does not exist
// (a dangling link counts as taken).
QString uniquePath(const QString &name, const QString &folder, const NameRule &rule);

// Moves a finished file to the first free such name in `folder`, never replacing what is there
// even when another writer takes a name at the same moment; the final path, or empty when it
// could not be moved.
QString moveIntoFolder(const QString &from, const QString &name, const QString &folder, const NameRule &rule);

} // namespace KTUniqueFile
