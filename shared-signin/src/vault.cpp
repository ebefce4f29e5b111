#include "shared-signin/src/vault.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "shared-signin/src/settings.hpp"
#include "shared-signin/src/text.hpp"

namespace velmo::signin {
namespace {

// Items are found by these attributes alone, whichever client wrote them: the
// other applications' clients tag items with a schema name of their own.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

constexpr const char* kTarget = "default";

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// The table borrows the strings of ids, which outlive every call below.
Attributes attributes(const VaultIds& ids) {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(ids.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(ids.user.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("target"), const_cast<char*>(kTarget));
    return table;
}

tl::unexpected<std::string> failure(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return tl::unexpected(std::move(text));
}

std::string label(const VaultIds& ids) {
    return ids.user + "@" + ids.service + ":" + kTarget;
}

}  // namespace

VaultIds vault_ids() {
    return VaultIds{std::string(signin_service()), "shared"};
}

Result<VaultEntry> vault_entry(const VaultIds& ids) {
    if (ids.service.empty() || ids.user.empty()) return tl::unexpected(std::string("empty service or user"));
    if (!is_valid_utf8(ids.service) || !is_valid_utf8(ids.user) ||
        ids.service.find('\0') != std::string::npos || ids.user.find('\0') != std::string::npos)
        return tl::unexpected(std::string("service or user is not valid text"));
    return VaultEntry(ids);
}

Result<std::optional<std::string>> VaultEntry::read_secret() const {
    auto attrs = attributes(ids_);
    GError* error = nullptr;
    Value value(secret_password_lookupv_binary_sync(schema(), attrs.get(), nullptr, &error));
    if (error) return failure(error, "secret store lookup failed");
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(text)) return tl::unexpected(std::string("secret is not valid UTF-8 text"));
    return std::optional<std::string>(std::move(text));
}

Result<void> VaultEntry::write_secret(std::string_view text) const {
    auto attrs = attributes(ids_);
    GError* error = nullptr;
    Value value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));

    // Another client may have created the item with attributes of its own; set the
    // secret of that item instead of adding a second one next to it.
    GList* items = secret_service_search_sync(
        nullptr, schema(), attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error);
    if (error) return failure(error, "secret store search failed");
    if (items) {
        bool ok = true;
        std::string text_error;
        for (GList* l = items; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            GError* e = nullptr;
            // The first item takes the secret; duplicates are removed so one item remains.
            if (l == items) {
                if (!secret_item_set_secret_sync(item, value.get(), nullptr, &e)) {
                    ok = false;
                    text_error = e && e->message ? e->message : "secret store write failed";
                }
            } else {
                secret_item_delete_sync(item, nullptr, &e);
            }
            if (e) g_error_free(e);
            if (!ok) break;
        }
        g_list_free_full(items, g_object_unref);
        if (!ok) return tl::unexpected(std::move(text_error));
        return {};
    }

    const std::string name = label(ids_);
    if (!secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, name.c_str(),
                                            value.get(), nullptr, &error))
        return failure(error, "secret store write failed");
    return {};
}

Result<void> VaultEntry::remove() const {
    auto attrs = attributes(ids_);
    GError* error = nullptr;
    // FALSE without an error means nothing matched, which is what we want.
    secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
    if (error) return failure(error, "secret store delete failed");
    return {};
}

Result<void> vault_store(const VaultIds& ids, std::string_view json) {
    auto entry = vault_entry(ids);
    if (!entry) return tl::unexpected(entry.error());
    return entry->write_secret(json);
}

Result<void> vault_delete(const VaultIds& ids) {
    auto entry = vault_entry(ids);
    if (!entry) return tl::unexpected(entry.error());
    return entry->remove();
}

}  // namespace velmo::signin
