#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Telephone numbers: one canonical dialable digit string (the normalized number) for whatever a
// user typed or a service sent, and a display form of it. North America is home: ten digits are a
// national number of country code 1; other countries are recognised by their calling code.
namespace KTPhoneKit {

struct NumberParts
{
    QString number;
    QString extension; // null when the text carries no extension
};

enum NumberKind { NorthAmerican = 0, International = 1, Other = 2 };

// Dialled in North America before an international number.
extern const QString internationalCallPrefix;

QString trimSpaces(const QString &text);
NumberParts splitExtension(const QString &text);
QString stripExtension(const QString &text);
QString asciiDigits(const QString &text);
QString digitsOnly(const QString &text);
const QSet<QString> &callingCodes();
QString callingCodePrefix(const QString &digits);
NumberKind classifyDigits(const QString &digits);
NumberKind classifyNumber(const QString &text);
QString normalizedNumber(const QString &text);
QString formattedNumber(const QString &text);
bool isNormalized(const QString &text);
QString northAmericanNumber(const QString &text);
QString dialString(const QString &text);
QString comparableDigits(const QString &text);
QStringList lookupVariants(const QString &text);

} // namespace KTPhoneKit
