#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The browser's key in the desktop's Secret Service. Kept apart from Qt code: glib's headers
// clash with Qt's keywords. Every call is synchronous and may block for as long as the desktop's
// unlock prompt stays open: call them on a worker thread, never on the GUI thread.
namespace BrowserSecretService {

enum class LookupState {
    Found,       // a usable 32-byte key
    NoItem,      // the service answered and holds no such item, locked or not
    Unusable,    // the service answered with a secret that is no key
    Locked,      // the item is there but locked, and the unlock prompt was dismissed or cancelled
    Unavailable, // no answer: an error
};

struct Lookup
{
    LookupState state = LookupState::Unavailable;
    QByteArray key;
    QString error; // the service's error message, empty when it answered
    // With NoItem: the default collection is locked, so storing a new key opens its unlock prompt.
    bool collectionLocked = false;
};

// No call is ever cancelled: gnome-keyring-daemon ends on an assertion of its own when a client
// cancels the unlock prompt it opened. A call whose prompt nobody answers is left blocked; when the
// program ends, the desktop's prompt is the desktop's to close.
Lookup lookupKey();
// Stores (or replaces) the key; false with the service's message on failure.
bool storeKey(const QByteArray &key, QString *error);

} // namespace BrowserSecretService
