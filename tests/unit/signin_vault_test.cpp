/*
 * Checks how sign-in records are kept in the desktop's Secret Service, with the secret-tool
 * command playing another application that shares the same item. Tests on the Vault fixture write
 * from one side and read from the other, each under a service name of its own. Failure handling
 * needs a session bus with a broken store, so a parent test starts this program again as a child
 * with another bus address, and the child checks that store calls return errors. The last test
 * ties the time limit of a store call to the age at which a lock counts as stale.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "shared-signin/src/record.hpp"
#include "shared-signin/src/shared_dir.hpp"
#include "shared-signin/src/vault.hpp"
#include "tests/signin/bus.hpp"
#include "tests/signin/keyring.hpp"
#include "tests/signin/record_cases.hpp"
#include "tests/signin/standin.hpp"

namespace velmo::signin {
namespace {

using namespace velmo::signin::testing;

// Returns what the command wrote to standard output. The exit status is not looked at, so a
// command that fails without printing gives the same empty string as one that finds nothing.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// The item as another application writes and reads it: by the three
// attributes, plus an attribute of that application's own client.
class OtherApp {
public:
    explicit OtherApp(std::string service) : service_(std::move(service)) {}
    // The text travels through a file rather than the command line, so the shell never interprets
    // its quotes or braces. The stream is a temporary, closed before secret-tool opens the file,
    // and the process id keeps parallel runs from sharing one.
    void store(const std::string& text) const {
        const std::string file = "/tmp/signin-vault-input-" + std::to_string(getpid());
        std::ofstream(file, std::ios::binary) << text;
        run("secret-tool store --label=other " + attrs() + " application other-app < " + file);
        std::remove(file.c_str());
    }
    std::string lookup() const { return run("secret-tool lookup " + attrs()); }
    // Counts output lines that start with "[", the header of each found item. The search for a
    // newline plus "[" misses a header at the very start, hence the extra one: with two items the
    // loop finds the second and the return adds the first.
    int items() const {
        const std::string out = run("secret-tool search --all " + attrs() + " 2>&1");
        int n = 0;
        for (std::size_t at = out.find("\n["); at != std::string::npos; at = out.find("\n[", at + 1)) ++n;
        return n + (out.starts_with("[") ? 1 : 0);
    }

private:
    // These words go into a shell command unquoted, so the service name must hold no spaces or
    // shell signs.
    std::string attrs() const { return "service " + service_ + " username shared target default"; }
    std::string service_;
};

class Vault : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_part(have_secret_service(), "a Secret Service")) return;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id make the service unique, so tests neither meet each other's
        // items nor the real shared one.
        ids = VaultIds{std::string("test.velmo.") + info->name() + "." + std::to_string(getpid()), "shared"};
        // Clears an item left by an earlier run that had the same process id; the tests count on
        // starting with none.
        ASSERT_TRUE(vault_delete(ids));
    }
    // This runs even after a skipped or failed SetUp, so the service is checked again before
    // deleting.
    void TearDown() override {
        if (have_secret_service()) (void)vault_delete(ids);
    }
    VaultIds ids;
};

TEST(VaultIdsTest, SharedServiceAndUser) {
    EXPECT_FALSE(vault_ids().service.empty());
    EXPECT_EQ(vault_ids().user, "shared");
    // An empty service name is refused when the entry is made, before any read or write.
    EXPECT_FALSE(vault_entry(VaultIds{"", "shared"}));
}

TEST_F(Vault, MissingItemIsNoRecordAndDeletingItSucceeds) {
    // The result has two layers: the outer one fails when the store cannot be used, the inner one
    // is empty when there is no record. A missing item must be a success with an empty inside.
    auto loaded = load_record(ids);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->has_value());
    EXPECT_TRUE(vault_delete(ids));
    EXPECT_TRUE(vault_delete(ids));
}

TEST_F(Vault, RecordsTravelBetweenApplications) {
    OtherApp other(ids.service);
    other.store(R"({"refresh_token":"abcdefghijklmnop","user_id":"u-1","v":1,"updated_at":12})");
    auto loaded = load_record(ids);
    // Both layers are checked before the double dereference below.
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ((*loaded)->user_id(), "u-1");
    EXPECT_EQ((*loaded)->updated_at(), 12);

    // Our write replaces the other client's item instead of adding a second one.
    auto mine = SharedRecord::create("u-2", "ponmlkjihgfedcba");
    ASSERT_TRUE(mine);
    ASSERT_TRUE(vault_store(ids, mine->to_json()));
    EXPECT_TRUE(other.lookup() == mine->to_json());
    EXPECT_EQ(other.items(), 1);
    auto again = load_record(ids);
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ(**again, *mine);

    ASSERT_TRUE(vault_delete(ids));
    EXPECT_EQ(other.lookup(), "");
    EXPECT_EQ(other.items(), 0);
}

TEST_F(Vault, CreatesTheItemWhenThereIsNone) {
    OtherApp other(ids.service);
    auto record = SharedRecord::create("u-3", "abcdefghijklmnop");
    ASSERT_TRUE(record);
    ASSERT_TRUE(vault_store(ids, record->to_json()));
    EXPECT_TRUE(other.lookup() == record->to_json());
    // Storing the same text twice must still leave one item.
    ASSERT_TRUE(vault_store(ids, record->to_json()));
    EXPECT_EQ(other.items(), 1);
}

TEST_F(Vault, StoredTextsOfOtherApplications) {
    OtherApp other(ids.service);
    for (const auto& c : stored_cases()) {
        if (c.text.empty()) continue;  // the store client refuses an empty input
        SCOPED_TRACE(c.name);
        other.store(c.text);
        auto loaded = load_record(ids);
        // A text the reader refuses counts as no record, not as a store error, so the outer result
        // succeeds for every case here.
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ((*loaded)->user_id(), c.user_id);
            EXPECT_EQ((*loaded)->updated_at(), c.updated_at);
        } else {
            EXPECT_TRUE(other.lookup() == c.text);  // left untouched
        }
    }
}

TEST_F(Vault, EmptyAndNonTextSecrets) {
    // Writing through vault_store covers the empty text that the loop over stored cases has to
    // leave out.
    ASSERT_TRUE(vault_store(ids, ""));
    auto empty = load_record(ids);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value());

    // The byte FF never occurs in UTF-8. Unlike readable text that is no valid record, such a
    // secret is an error, not a missing record.
    ASSERT_TRUE(vault_store(ids, "{\"v\":1,\"user_id\":\"\xFF\"}"));
    auto binary = load_record(ids);
    ASSERT_FALSE(binary);
    EXPECT_FALSE(binary.error().empty());
}

// Reduces results of different types to one: nullopt for success, otherwise the error text. This
// lets calls with different value types sit in one table.
template <class T>
std::optional<std::string> error_of(const Result<T>& result) {
    return result ? std::nullopt : std::optional<std::string>(result.error());
}

// Runs in a child whose session bus has no Secret Service, or one that cannot unlock the item.
TEST(VaultNoService, DISABLED_Child) {
    // Coordinates and handles are made without asking the store.
    const VaultIds shared = vault_ids();
    EXPECT_FALSE(shared.service.empty());
    EXPECT_EQ(shared.user, "shared");
    const VaultIds ids{"test.velmo.novault", "shared"};
    // Making the entry has to succeed even here, so that the failures below come from using the
    // store.
    auto entry = vault_entry(ids);
    ASSERT_TRUE(entry);

    // Every use of the store fails with a text; none passes for a missing item, and none waits
    // for an unlock prompt beyond its time limit.
    const std::pair<const char*, std::optional<std::string>> uses[] = {
        {"read_secret", error_of(entry->read_secret())},
        {"write_secret", error_of(entry->write_secret("{}"))},
        {"remove", error_of(entry->remove())},
        {"load_record", error_of(load_record(ids))},
        {"vault_store", error_of(vault_store(ids, "{}"))},
        {"vault_delete", error_of(vault_delete(ids))},
    };
    // All the calls have already run, in the order listed, while the table was filled; the loop
    // only judges their outcomes.
    for (const auto& [name, error] : uses) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->empty());
    }
}

// Runs the child once for each broken store. The DISABLED_ prefix keeps the child out of ordinary
// runs, where it would meet the user's real bus and its expected failures might not occur.
TEST(VaultNoService, FailuresAreErrors) {
    FailingStores stores({"test.velmo.novault"},
                         R"({"v":1,"user_id":"u-1","refresh_token":"abcdefghijklmnop"})");
    if (!have_part(stores.ready(), "dbus-daemon and gnome-keyring")) return;
    // If anything on this bus offered the Secret Service, the child could reach a working store
    // and the case would prove nothing.
    ASSERT_FALSE(stores.bus().offers("org.freedesktop.secrets"));
    for (const auto& c : stores.cases()) {
        SCOPED_TRACE(c.name);
        // The bus address is passed in the child's environment, and exit status 0 means that its
        // checks held.
        EXPECT_EQ(run_self("VaultNoService.DISABLED_Child", {{"DBUS_SESSION_BUS_ADDRESS", c.address.c_str()}},
                           std::chrono::seconds(120)),
                  0);
    }
}

// A store call is cut off well before a device lock held meanwhile may be broken as stale.
TEST(VaultLimit, WellUnderTheStaleAgeOfTheLock) {
    // A limit of zero would satisfy the next check without meaning anything.
    EXPECT_GT(kVaultCallLimit.count(), 0);
    // The limit may be at most a quarter of the stale age: with a stale age of 60 seconds, for
    // example, 15 would pass and 16 would not.
    EXPECT_LE(kVaultCallLimit * 4, kStaleLockAge);
}

}  // namespace
}  // namespace velmo::signin
