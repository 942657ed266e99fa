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
        const QByteArray key = QByteArray::fromBase64(QByteArray(secret));
        secret_password_free(secret);
        if (key.size() == 32) {
            result.state = LookupState::Found;
            result.key = key;
        } else {
            result.state = LookupState::Unusable;
        }
        return result;
    }
    // No secret and no error: either there is no item, or it is locked and could not be unlocked.
    // Look without unlocking to tell the two apart; only the first may be given a new key.
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char *>("account"), const_cast<char *>(kAccount));
    GList *items = secret_service_search_sync(nullptr, keySchema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        result.error = takeError(error);
        return result;
    }
    result.state = items ? LookupState::Unavailable : LookupState::NoItem;
    g_list_free_full(items, g_object_unref);
    return result;
}

bool BrowserSecretService::storeKey(const QByteArray &key, QString *errorMessage)
{
    GError *error = nullptr;
    const QByteArray text = key.toBase64();
    const gboolean ok = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT,
                                                   "Keltrano Voice browser passwords key", text.constData(), nullptr,
                                                   &error, "account", kAccount, nullptr);
    if (error) {
        const QString message = takeError(error);
        if (errorMessage)
            *errorMessage = message;
        return false;
    }
    return ok;
}
