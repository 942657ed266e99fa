#include "Contact.h"

#include "KTJson.h"

namespace {
// The text members in member order, with their JSON keys.
struct TextMember
{
    const char *key;
    QString Contact::*member;
};

constexpr TextMember kTextMembers[] = {
    {"uuid", &Contact::uuid},
    {"firstname", &Contact::firstname},
    {"lastname", &Contact::lastname},
    {"organization", &Contact::organization},
    {"mobile_phone", &Contact::mobile_phone},
    {"email", &Contact::email},
    {"picture", &Contact::picture},
    {"address", &Contact::address},
    {"city", &Contact::city},
    {"state", &Contact::state},
    {"zip", &Contact::zip},
    {"country", &Contact::country},
    {"note", &Contact::note},
    {"profile_url", &Contact::profile_url},
    {"user_handle", &Contact::user_handle},
    {"user_extension", &Contact::user_extension},
};

// Written on every create and update, empty when unset.
constexpr TextMember kAlwaysWritten[] = {
    {"firstname", &Contact::firstname}, {"lastname", &Contact::lastname}, {"organization", &Contact::organization},
    {"mobile_phone", &Contact::mobile_phone}, {"email", &Contact::email}, {"address", &Contact::address},
    {"city", &Contact::city}, {"state", &Contact::state}, {"zip", &Contact::zip},
    {"country", &Contact::country}, {"note", &Contact::note},
};

// What a member reads as for a value that is not text: a number gives its digits, anything else
// leaves the member unset.
QString readingOf(const QVariant &value)
{
    return KTJson::isNumber(value) ? KTJson::toString(value) : QString();
}

QStringList groupIdentifiers(const QVariant &value)
{
    QStringList ids;
    if (!KTJson::isList(value))
        return ids;
    for (const QVariant &element : value.toList()) {
        if (KTJson::isString(element)) {
            ids << element.toString();
        } else if (KTJson::isMap(element)) {
            const QVariant uuid = element.toMap().value(QStringLiteral("uuid"));
            if (KTJson::isString(uuid))
                ids << uuid.toString();
        }
    }
    return ids;
}

QStringList phoneNumbersOf(QVariant value)
{
    if (KTJson::isString(value))
        value = KTJson::parse(value.toString().toUtf8());
    QStringList numbers;
    if (!KTJson::isList(value))
        return numbers;
    const QVariantList list = value.toList();
    numbers.reserve(list.size());
    for (const QVariant &element : list)
        numbers << KTJson::toString(element, QString());
    return numbers;
}
} // namespace

Contact Contact::fromVariantMap(const QVariantMap &map)
{
    Contact contact;
    for (const TextMember &text : kTextMembers) {
        const QString key = QString::fromLatin1(text.key);
        const auto found = map.constFind(key);
        if (found == map.cend() || KTJson::isNull(*found))
            continue;
        if (KTJson::isString(*found)) {
            contact.*text.member = found->toString();
        } else {
            contact.*text.member = readingOf(*found);
            contact.serviceValues.insert(key, *found);
        }
    }
    contact.groups = groupIdentifiers(map.value(QStringLiteral("groups")));

    const QVariant flag = map.value(QStringLiteral("organization_flag"));
    if (!KTJson::isNull(flag) && (KTJson::isNumber(flag) || KTJson::isBool(flag) || KTJson::isString(flag)))
        contact.organization_flag = KTJson::toBool(flag, false);

    const QVariant version = map.value(QStringLiteral("version"));
    if (KTJson::isNumber(version))
        contact.version = KTJson::toInt64(version, 0);

    contact.phone_numbers = phoneNumbersOf(map.value(QStringLiteral("phone_numbers")));
    return contact;
}

QVariantMap Contact::toVariantMap() const
{
    QVariantMap map;
    // A value the service sent as something other than text goes back as it came while the
    // member still reads as it did then.
    const auto put = [this, &map](const char *keyName, const QString &member, bool nullAsEmpty) {
        const QString key = QString::fromLatin1(keyName);
        const auto original = serviceValues.constFind(key);
        if (original != serviceValues.cend() && member == readingOf(*original)
            && member.isNull() == readingOf(*original).isNull()) {
            map.insert(key, *original);
            return;
        }
        if (!member.isNull())
            map.insert(key, member);
        else if (nullAsEmpty)
            map.insert(key, QStringLiteral(""));
    };
    put("uuid", uuid, false);
    for (const TextMember &text : kAlwaysWritten)
        put(text.key, this->*text.member, true);
    put("picture", picture, false);
    put("profile_url", profile_url, false);
    map.insert(QStringLiteral("organization_flag"), organization_flag ? 1 : 0);
    QVariantList numbers;
    numbers.reserve(phone_numbers.size());
    for (const QString &number : phone_numbers)
        numbers << number;
    map.insert(QStringLiteral("phone_numbers"), numbers);
    if (version > 0)
        map.insert(QStringLiteral("version"), version);
    if (!groups.isEmpty()) {
        QVariantList ids;
        for (const QString &id : groups)
            ids << id;
        map.insert(QStringLiteral("groups"), ids);
    }
    return map;
}

QString Contact::displayName() const
{
    QString name;
    if (!firstname.isEmpty()) {
        name = firstname;
        if (!lastname.isEmpty())
            name += QLatin1Char(' ') + lastname;
    } else if (!lastname.isEmpty()) {
        name = lastname;
    }
    if (name.isEmpty())
        name = !organization.isEmpty() ? organization : QStringLiteral("Unknown");
    return name;
}

QString Contact::primaryPhoneNumber() const
{
    if (!mobile_phone.isEmpty())
        return mobile_phone;
    if (!phone_numbers.isEmpty())
        return phone_numbers.first();
    return QStringLiteral("");
}
