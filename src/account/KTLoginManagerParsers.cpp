#include "KTLoginManager.h"

#include "KTJson.h"
#include "KTLoginManager_p.h"

#include <QDebug>

namespace {
const QString kAccount = QStringLiteral("account");
const QString kAccountUuid = QStringLiteral("account_uuid");
const QString kName = QStringLiteral("name");
const QString kVersion = QStringLiteral("version");
const QString kTransport = QStringLiteral("transport");
const QString kCertificate = QStringLiteral("certificate");

// A member counts when the object has it and it is not JSON null.
bool present(const QVariantMap &map, const QString &key)
{
    return map.contains(key) && !KTJson::isNull(map.value(key));
}

void copyPresent(QVariantMap &target, const QVariantMap &source, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QString name = QString::fromLatin1(key);
        if (present(source, name))
            target.insert(name, source.value(name));
    }
}

QVariantMap objectOf(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    return KTJson::isMap(value) ? value.toMap() : QVariantMap();
}

// Non-empty text elements of "sms", in order; numbers and other types are skipped.
QStringList smsTexts(const QVariantMap &reply)
{
    QStringList numbers;
    const QVariantList list = KTJson::listValue(reply, QStringLiteral("sms"));
    for (const QVariant &element : list) {
        if (KTJson::isString(element) && !element.toString().isEmpty())
            numbers << element.toString();
    }
    return numbers;
}

QString entryLabel(const QVariantMap &entry)
{
    return KTJson::stringValue(entry, QStringLiteral("extnum")) + QStringLiteral(" (")
        + KTJson::stringValue(entry, kName) + QStringLiteral(")");
}
} // namespace

QVariantMap KTLoginManager::Private::parseConfigurationV2(const QVariantMap &reply)
{
    const QVariant version = reply.value(kVersion);
    if (KTJson::isNumber(version))
        configVersion = int(KTJson::toInt64(version));

    const QVariantMap accountObject = objectOf(reply, kAccount);
    const QVariantMap phone = objectOf(reply, QStringLiteral("phone"));
    const QVariantMap extension = objectOf(reply, QStringLiteral("extension"));
    const QVariantMap data = objectOf(extension, QStringLiteral("data"));
    const bool phoneOn = KTJson::isMap(reply.value(QStringLiteral("phone")))
        && KTJson::boolValue(phone, QStringLiteral("enabled"), false)
        && KTJson::isMap(extension.value(QStringLiteral("data")));

    QVariantMap sip;
    const QVariant accountValue = phoneOn && present(data, kAccount) ? data.value(kAccount) : accountObject.value(kName);
    const QVariant uuidValue = phoneOn && present(data, kAccountUuid) ? data.value(kAccountUuid)
                                                                      : accountObject.value(QStringLiteral("uuid"));
    if (!KTJson::isNull(accountValue))
        sip.insert(kAccount, accountValue);
    if (!KTJson::isNull(uuidValue))
        sip.insert(kAccountUuid, uuidValue);

    QVariantMap result;
    QVariantMap extensionPart;
    if (phoneOn) {
        copyPresent(sip, data, {"dns", "port", "username", "passcode"});
        sip.insert(kTransport, present(data, kTransport) ? data.value(kTransport) : QVariant(QStringLiteral("TLS")));
        if (present(extension, QStringLiteral("extnum")))
            extensionPart.insert(QStringLiteral("ext"), KTJson::stringValue(extension, QStringLiteral("extnum")));
        if (present(extension, kName))
            extensionPart.insert(QStringLiteral("extname"), extension.value(kName));
        if (present(extension, QStringLiteral("id")))
            extensionPart.insert(QStringLiteral("id"), KTJson::stringValue(extension, QStringLiteral("id")));
        if (KTJson::isString(data.value(kCertificate)))
            result.insert(kCertificate, data.value(kCertificate));
    }
    result.insert(QStringLiteral("api"), 2);
    if (present(reply, kName))
        result.insert(kName, reply.value(kName));
    else if (present(extension, kName))
        result.insert(kName, extension.value(kName));
    else
        result.insert(kName, QStringLiteral("User"));
    result.insert(QStringLiteral("extension"), extensionPart);
    result.insert(QStringLiteral("sip"), sip);
    if (present(reply, QStringLiteral("userid")))
        result.insert(QStringLiteral("userid"), reply.value(QStringLiteral("userid")));
    if (KTJson::isNumber(version))
        result.insert(kVersion, version);
    result.insert(QStringLiteral("phone_enabled"), phoneOn);
    QString reason;
    if (!phoneOn) {
        const QVariant given = phone.value(QStringLiteral("reason"));
        reason = KTJson::isString(given) ? given.toString() : QStringLiteral("no_extension");
        result.insert(QStringLiteral("phone_reason"), reason);
    }
    if (KTJson::isMap(reply.value(kAccount))) {
        QVariantMap accountPart;
        copyPresent(accountPart, accountObject, {"id", "name", "company", "uuid"});
        result.insert(kAccount, accountPart);
    }
    QVariantList accountList;
    for (const QVariant &element : KTJson::listValue(reply, QStringLiteral("accounts"))) {
        if (!KTJson::isMap(element))
            continue;
        const QVariantMap entry = element.toMap();
        if (!present(entry, QStringLiteral("id")))
            continue;
        QVariantMap item;
        copyPresent(item, entry, {"id", "name", "company", "uuid"});
        item.insert(QStringLiteral("active"), KTJson::boolValue(entry, QStringLiteral("active"), false));
        accountList << item;
    }
    result.insert(QStringLiteral("accounts"), accountList);
    smsNumbers = smsTexts(reply);
    result.insert(QStringLiteral("sms"), smsNumbers);

    const QString accountName = accountObject.contains(kName) ? KTJson::toString(accountObject.value(kName))
                                                              : QStringLiteral("-");
    qInfo().noquote().nospace() << "[KTLoginManager] V2 configuration: account=" << accountName
                                << " phone=" << (phoneOn ? QStringLiteral("on") : reason)
                                << " accounts=" << accountList.size();
    return result;
}

QVariantMap KTLoginManager::Private::parseLegacyConfiguration(const QVariantMap &reply)
{
    if (present(reply, kVersion)) {
        configVersion = int(KTJson::toInt64(reply.value(kVersion)));
        qInfo().noquote().nospace() << "[KTLoginManager] Server version: "
                                    << KTJson::toString(reply.value(kVersion));
    }

    const QVariantMap extensions = objectOf(reply, QStringLiteral("extensions"));
    QVariantMap entry;
    bool chosen = false;
    // QVariantMap keeps its keys sorted code unit by code unit, which is the visiting order wanted.
    for (auto it = extensions.cbegin(); it != extensions.cend(); ++it) {
        const QVariantMap candidate = it.value().toMap();
        if (KTJson::stringValue(candidate, QStringLiteral("checked")) == QLatin1String("1")) {
            entry = candidate;
            chosen = true;
            qInfo().noquote().nospace() << "[KTLoginManager] Found default extension: " << entryLabel(entry);
            break;
        }
    }
    bool usable = chosen && KTJson::isMap(entry.value(QStringLiteral("data")));
    if (!usable && !extensions.isEmpty()) {
        entry = extensions.cbegin().value().toMap();
        qInfo().noquote().nospace() << "[KTLoginManager] No default extension, using first: " << entryLabel(entry);
        usable = KTJson::isMap(entry.value(QStringLiteral("data")));
    }
    if (!usable) {
        qInfo().noquote().nospace() << "[KTLoginManager] Error: No extension data found in response";
        return reply;
    }

    const QVariantMap data = objectOf(entry, QStringLiteral("data"));
    QVariantMap extensionPart;
    if (present(entry, QStringLiteral("extnum")))
        extensionPart.insert(QStringLiteral("ext"), entry.value(QStringLiteral("extnum")));
    if (present(entry, kName))
        extensionPart.insert(QStringLiteral("extname"), entry.value(kName));
    if (present(entry, QStringLiteral("id")))
        extensionPart.insert(QStringLiteral("id"), entry.value(QStringLiteral("id")));

    QVariantMap sip;
    copyPresent(sip, data, {"dns", "port", "username", "passcode"});
    sip.insert(kTransport, present(data, kTransport) ? data.value(kTransport) : QVariant(QStringLiteral("TLS")));
    copyPresent(sip, data, {"account", "account_uuid"});

    QVariantMap result;
    result.insert(kName, present(entry, kName) ? entry.value(kName) : QVariant(QStringLiteral("User")));
    result.insert(QStringLiteral("extension"), extensionPart);
    result.insert(QStringLiteral("sip"), sip);
    if (present(reply, QStringLiteral("userid")))
        result.insert(QStringLiteral("userid"), reply.value(QStringLiteral("userid")));
    if (KTJson::isString(data.value(kCertificate)))
        result.insert(kCertificate, data.value(kCertificate));
    if (present(reply, kVersion))
        result.insert(kVersion, reply.value(kVersion));

    if (KTJson::isList(reply.value(QStringLiteral("sms")))) {
        smsNumbers = smsTexts(reply);
        result.insert(QStringLiteral("sms"), smsNumbers);
        qInfo().noquote().nospace() << "[KTLoginManager] SMS numbers: " << smsNumbers.size() << " numbers loaded";
    } else {
        smsNumbers.clear();
    }

    // The passcode never reaches the log.
    qInfo().noquote().nospace() << "[KTLoginManager] Transformed credentials - using desktoptls username: "
                                << KTJson::stringValue(sip, QStringLiteral("username"))
                                << ", dns: " << KTJson::stringValue(sip, QStringLiteral("dns"))
                                << ", port: " << KTJson::stringValue(sip, QStringLiteral("port"));
    return result;
}

void KTLoginManager::Private::applyAccountInfo(const QVariantMap &credentials)
{
    const QVariant enabled = credentials.value(QStringLiteral("phone_enabled"));
    phoneEnabled = KTJson::isBool(enabled) || KTJson::isNumber(enabled) ? KTJson::toBool(enabled, false) : true;
    const QVariant reason = credentials.value(QStringLiteral("phone_reason"));
    phoneReason = KTJson::isString(reason) ? reason.toString() : QString();
    const QVariant accountValue = credentials.value(kAccount);
    account = KTJson::isMap(accountValue) ? accountValue.toMap() : QVariantMap();
    const QVariant list = credentials.value(QStringLiteral("accounts"));
    accounts = KTJson::isList(list) ? list.toList() : QVariantList();
    cachedCredentialsLoaded = true;
}
