#pragma once

#include <QString>
#include <QUrl>

// The web engine's own debug addresses (chrome://crash, chrome://gpucrash,
// chrome://inducebrowsercrashforrealz and the rest of the crash, kill, hang, GPU and memory
// family, in their chrome: and about: spellings). The engine acts on them before any navigation
// request reaches a page object, and some end the whole program: no address of ours that goes to
// the engine may be one of them.
namespace KTWebDebugAddress {
// Whether the engine would read the address as one of its debug addresses: any case, with or
// without slashes, a trailing slash, path, query or port, percent-encoded or wrapped in
// view-source:.
bool isDebugAddress(const QUrl &url);
bool isDebugAddress(const QString &address);
} // namespace KTWebDebugAddress
