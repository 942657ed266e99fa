#pragma once

#include <QByteArray>
#include <QString>

// The browser's key in the desktop's Secret Service. Kept apart from Qt code: glib's headers
// clash with Qt's keywords. Every call is synchronous and may block while the desktop asks the
// user to unlock the keyring.
namespace BrowserSecretService {

enum class LookupState {
    Found,       // a usable 32-byte key
    NoItem,      // the service answered and holds no such item, locked or not
    Unusable,    // the service answered with a secret that is no key
    Unavailable, // no answer (an error), or the item is there but locked
};

struct Lookup
{
    LookupState state = LookupState::Unavailable;
    QByteArray key;
    QString error; // the service's error message, empty when it answered
};

Lookup lookupKey();
// Stores (or replaces) the key; false with the service's message on failure.
bool storeKey(const QByteArray &key, QString *error);

} // namespace BrowserSecretService
