// The shared record's item in the desktop secret store.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shared-signin/src/record.hpp"

namespace velmo::signin {

// Coordinates of the item: the shared service and the user "shared".
struct VaultIds {
    std::string service;
    std::string user;
};

VaultIds vault_ids();

// Longest time one store operation may take, unlock prompt included. Running out is a store
// failure; it stays well under the device lock's stale age, so a caller that holds the lock
// while it waits for the store never loses it to another application.
inline constexpr std::chrono::seconds kVaultCallLimit{5};

// A handle on the item for (service, user) in the default store. Making it
// talks to nobody; each operation asks the store afresh.
class VaultEntry {
public:
    // The item's secret as UTF-8 text; absent when no item exists. An item that exists but
    // stays locked is an error, as is a store that does not answer within kVaultCallLimit.
    Result<std::optional<std::string>> read_secret() const;
    // Sets the secret, creating the item when there is none.
    Result<void> write_secret(std::string_view text) const;
    // Removes the item; a missing item is success, a locked one is not.
    Result<void> remove() const;

    const VaultIds& ids() const { return ids_; }

private:
    explicit VaultEntry(VaultIds ids) : ids_(std::move(ids)) {}
    friend Result<VaultEntry> vault_entry(const VaultIds& ids);
    VaultIds ids_;
};

Result<VaultEntry> vault_entry(const VaultIds& ids);
Result<void> vault_store(const VaultIds& ids, std::string_view json);
Result<void> vault_delete(const VaultIds& ids);

}  // namespace velmo::signin
