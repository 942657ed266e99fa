#pragma once

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// How the "Add People" dialog and the video screen reach the account's people. The application
// controller fills these at launch from the contacts client and the extension directory; each may
// stay empty, and callers test that one is set before calling it.
struct KTVideoPeopleHooks
{
    using ListCompletion = std::function<void(const QVariantList &contacts)>;
    // (query, context, completion): contact summaries matching the query (an empty query: all).
    // The completion runs later, on the GUI thread, only while the context lives.
    using ContactSearch = std::function<void(const QString &query, QObject *context, ListCompletion completion)>;
    // (context, completion): every contact summary of the account; an empty list when the fetch failed.
    using ContactList = std::function<void(QObject *context, ListCompletion completion)>;
    // (number) -> {"ownerHandle", "nameOnly", "number"} of the extension with exactly that number, or {}.
    using ExtensionLookup = std::function<QVariantMap(const QString &number)>;
    // True while a phone call is up: an automatic join then waits for the user.
    using PhoneCallActive = std::function<bool()>;

    static ContactSearch contactSearch;
    static ContactList contactList;
    static ExtensionLookup extensionLookup;
    static PhoneCallActive phoneCallActive;

    // Empties all four (tests, and the controller before it installs new ones).
    static void clear();
};
