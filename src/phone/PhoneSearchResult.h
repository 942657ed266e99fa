#pragma once

#include <QString>

// One row of the phone screen's search results: the dial row, an extension or a contact.
struct PhoneSearchResult
{
    QString title;
    QString subtitle;
    QString number;
    QString handle;
    bool isContact = false;

    // A handle, or a North American number (10 digits, or 11 beginning with 1), can get a message.
    bool canMessage() const;
};
