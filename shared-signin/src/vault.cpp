#include "shared-signin/src/vault.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

// Cancels the calls of one store operation once the limit has passed: an unlock prompt that
// nobody answers must not hold the caller, nor the device lock it may hold, for ever.
class TimeLimit {
public:
    explicit TimeLimit(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), timer_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; }))
                  g_cancellable_cancel(cancellable_);
          }) {}
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;
    ~TimeLimit() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        timer_.join();
        g_object_unref(cancellable_);
    }

    GCancellable* cancellable() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread timer_;  // last: it uses the members above
};

tl::unexpected<std::string> failure(GError* error, const TimeLimit& limit, const char* fallback) {
    if (g_cancellable_is_cancelled(limit.cancellable())) {
        if (error) g_error_free(error);
        return tl::unexpected(std::string("the secret store did not answer in time"));
    }
    return failure(error, fallback);
}

struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Every item under the coordinates, unlocked where the store lets us. A matching item that
// stays locked (the prompt was dismissed or could not be shown) is a failure, not a missing
// item: the record is there, only out of reach.
Result<void> find_items(const VaultIds& ids, const TimeLimit& limit, SecretSearchFlags extra, ItemList& out) {
    auto attrs = attributes(ids);
    GError* error = nullptr;
    out.items = secret_service_search_sync(
        nullptr, schema(), attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra), limit.cancellable(),
        &error);
    if (error) return failure(error, limit, "secret store search failed");
    for (GList* l = out.items; l; l = l->next)
        if (secret_item_get_locked(static_cast<SecretItem*>(l->data)))
            return tl::unexpected(std::string("the secret store item is locked"));
    return {};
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
    TimeLimit limit(kVaultCallLimit);
    ItemList found;
    if (auto ok = find_items(ids_, limit, SECRET_SEARCH_LOAD_SECRETS, found); !ok)
        return tl::unexpected(ok.error());
    if (!found.items) return std::optional<std::string>();
    Value value(secret_item_get_secret(static_cast<SecretItem*>(found.items->data)));
    if (!value) return tl::unexpected(std::string("secret store item without a secret"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(text)) return tl::unexpected(std::string("secret is not valid UTF-8 text"));
    return std::optional<std::string>(std::move(text));
}

Result<void> VaultEntry::write_secret(std::string_view text) const {
    TimeLimit limit(kVaultCallLimit);
    Value value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));

    // Another client may have created the item with attributes of its own; set the
    // secret of that item instead of adding a second one next to it.
    ItemList found;
    if (auto ok = find_items(ids_, limit, SECRET_SEARCH_NONE, found); !ok) return ok;
    GError* error = nullptr;
    if (found.items) {
        for (GList* l = found.items; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            // The first item takes the secret; duplicates are removed so one item remains.
            if (l == found.items) {
                if (!secret_item_set_secret_sync(item, value.get(), limit.cancellable(), &error))
                    return failure(error, limit, "secret store write failed");
            } else {
                secret_item_delete_sync(item, limit.cancellable(), &error);
                g_clear_error(&error);
            }
        }
        return {};
    }

    auto attrs = attributes(ids_);
    const std::string name = label(ids_);
    if (!secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, name.c_str(),
                                            value.get(), limit.cancellable(), &error))
        return failure(error, limit, "secret store write failed");
    return {};
}

Result<void> VaultEntry::remove() const {
    TimeLimit limit(kVaultCallLimit);
    ItemList found;
    // No item is what we want; one we could not unlock stays, and that is a failure.
    if (auto ok = find_items(ids_, limit, SECRET_SEARCH_NONE, found); !ok) return ok;
    for (GList* l = found.items; l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), limit.cancellable(), &error))
            return failure(error, limit, "secret store delete failed");
    }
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
