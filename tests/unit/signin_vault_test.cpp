#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "shared-signin/src/record.hpp"
#include "shared-signin/src/vault.hpp"
#include "tests/signin/record_cases.hpp"
#include "tests/signin/standin.hpp"

namespace velmo::signin {
namespace {

using namespace velmo::signin::testing;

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
    void store(const std::string& text) const {
        const std::string file = "/tmp/signin-vault-input-" + std::to_string(getpid());
        std::ofstream(file, std::ios::binary) << text;
        run("secret-tool store --label=other " + attrs() + " application other-app < " + file);
        std::remove(file.c_str());
    }
    std::string lookup() const { return run("secret-tool lookup " + attrs()); }
    int items() const {
        const std::string out = run("secret-tool search --all " + attrs() + " 2>&1");
        int n = 0;
        for (std::size_t at = out.find("\n["); at != std::string::npos; at = out.find("\n[", at + 1)) ++n;
        return n + (out.starts_with("[") ? 1 : 0);
    }

private:
    std::string attrs() const { return "service " + service_ + " username shared target default"; }
    std::string service_;
};

class Vault : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_secret_service()) GTEST_SKIP() << "needs a Secret Service (tests/run-sandboxed.sh)";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        ids = VaultIds{std::string("test.velmo.") + info->name() + "." + std::to_string(getpid()), "shared"};
        ASSERT_TRUE(vault_delete(ids));
    }
    void TearDown() override {
        if (have_secret_service()) (void)vault_delete(ids);
    }
    VaultIds ids;
};

TEST(VaultIdsTest, SharedServiceAndUser) {
    EXPECT_FALSE(vault_ids().service.empty());
    EXPECT_EQ(vault_ids().user, "shared");
    EXPECT_FALSE(vault_entry(VaultIds{"", "shared"}));
}

TEST_F(Vault, MissingItemIsNoRecordAndDeletingItSucceeds) {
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
    ASSERT_TRUE(vault_store(ids, ""));
    auto empty = load_record(ids);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->has_value());

    ASSERT_TRUE(vault_store(ids, "{\"v\":1,\"user_id\":\"\xFF\"}"));
    auto binary = load_record(ids);
    ASSERT_FALSE(binary);
    EXPECT_FALSE(binary.error().empty());
}

// Runs in a child whose session bus address leads nowhere.
TEST(VaultNoService, DISABLED_Child) {
    auto ids = VaultIds{"test.velmo.novault", "shared"};
    auto loaded = load_record(ids);
    ASSERT_FALSE(loaded);
    EXPECT_FALSE(loaded.error().empty());
    EXPECT_FALSE(vault_store(ids, "{}"));
    EXPECT_FALSE(vault_delete(ids));
}

TEST(VaultNoService, FailuresAreErrors) {
    EXPECT_EQ(run_self("VaultNoService.DISABLED_Child",
                       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmo-bus"}}),
              0);
}

}  // namespace
}  // namespace velmo::signin
