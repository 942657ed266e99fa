// glib first: its headers use "signals" as a name, which Qt's headers turn into a keyword.
#include <libsecret/secret.h>

#include "BrowserSecretService.h"

namespace {

// The schema's name is stored with the item and must match on every lookup: never change it.
const SecretSchema *keySchema()
{
    static const SecretSchema schema = {"com.keltrano.voice.BrowserPasswords",
                                        SECRET_SCHEMA_NONE,
                                        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

const char *const kAccount = "browser-passwords-key";

QString takeError(GError *error)
{
    const QString message = QString::fromUtf8(error->message);
    g_error_free(error);
    return message;
}

// Whether the default collection is there and locked (asked without unlocking it).
bool defaultCollectionLocked()
{
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    if (!service)
        return false;
    SecretCollection *collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    g_object_unref(service);
    if (!collection)
        return false;
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked;
}

BrowserSecretService::Lookup fromSecret(const QByteArray &secret)
{
    BrowserSecretService::Lookup result;
    const QByteArray key = QByteArray::fromBase64(secret);
    if (key.size() == 32) {
        result.state = BrowserSecretService::LookupState::Found;
        result.key = key;
    } else {
        result.state = BrowserSecretService::LookupState::Unusable;
    }
    return result;
}

} // namespace

BrowserSecretService::Lookup BrowserSecretService::lookupKey()
{
    Lookup result;
    GError *error = nullptr;
    gchar *secret = secret_password_lookup_sync(keySchema(), nullptr, &error, "account", kAccount, nullptr);
    if (error) {
        result.error = takeError(error);
        if (secret)
            secret_password_free(secret);
        return result;
    }
    if (secret) {
        result = fromSecret(QByteArray(secret));
        secret_password_free(secret);
        return result;
    }
    // No secret and no error: either there is no item, or it is locked and its unlock prompt was
    // dismissed. Look without unlocking to tell the two apart (only the first may be given a new
    // key); an item unlocked meanwhile by other means is read as it is.
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char *>("account"), const_cast<char *>(kAccount));
    GList *items = secret_service_search_sync(nullptr, keySchema(), attributes,
                                              SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        result.error = takeError(error);
        return result;
    }
    result.state = LookupState::NoItem;
    for (GList *at = items; at; at = at->next) {
        SecretItem *item = SECRET_ITEM(at->data);
        SecretValue *value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
        if (value) {
            gsize length = 0;
            const gchar *bytes = secret_value_get(value, &length);
            result = fromSecret(QByteArray(bytes, qsizetype(length)));
            secret_value_unref(value);
            break;
        }
        result.state = LookupState::Locked;
    }
    g_list_free_full(items, g_object_unref);
    if (result.state == LookupState::NoItem)
        result.collectionLocked = defaultCollectionLocked();
    return result;
}

bool BrowserSecretService::storeKey(const QByteArray &key, QString *errorMessage)
{
    GError *error = nullptr;
    const QByteArray text = key.toBase64();
    const gboolean ok = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT,
                                                   "Keltrano Voice browser passwords key", text.constData(),
                                                   nullptr, &error, "account", kAccount, nullptr);
    if (error) {
        const QString message = takeError(error);
        if (errorMessage)
            *errorMessage = message;
        return false;
    }
    return ok;
}
