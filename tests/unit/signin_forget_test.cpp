#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shared-signin/src/forget.hpp"
#include "shared-signin/src/settings.hpp"
#include "shared-signin/src/shared_dir.hpp"
#include "tests/signin/bus.hpp"
#include "tests/signin/keyring.hpp"
#include "tests/signin/standin.hpp"
#include "tests/signin/tunnel.hpp"

namespace velmo::signin {
namespace {

namespace fs = std::filesystem;
using namespace velmo::signin::testing;
using namespace std::chrono_literals;

const char* kind_name(ForgetOutcome::Kind k) {
    switch (k) {
        case ForgetOutcome::Kind::Done:
            return "Done";
        case ForgetOutcome::Kind::Busy:
            return "Busy";
        case ForgetOutcome::Kind::Refused:
            return "Refused";
        case ForgetOutcome::Kind::NoVault:
            return "NoVault";
        case ForgetOutcome::Kind::Message:
            return "Message";
    }
    return "?";
}

const std::string kRecord = R"({"v":1,"user_id":"u-1","refresh_token":"refresh-token-0001","updated_at":1})";

// Tests change context as they need; gtest builds a new fixture object for each test, so nothing
// carries over.
class Forget : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: standin_url() is turned into a string only after the check before it
        // has passed.
        if (!have_part(have_secret_service(), "a Secret Service") ||
            !have_part(standin_url(), "the stand-in") ||
            !have_part(std::string(standin_url()) == platform_origin(),
                       "the stand-in at this build's platform origin"))
            return;
        standin_reset();
        standin_route("/api/auth/logout", 500, "down");
        // root stays empty until this line, which is how TearDown knows whether SetUp got far
        // enough to leave an item to delete.
        root = scratch.emplace("signin-forget").path();
        context.dir = root / "shared";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name keeps tests apart and the process id keeps parallel runs apart, since they
        // may share one secret store.
        context.ids.service =
            std::string("test.velmo.forget.") + info->name() + "." + std::to_string(getpid());
        ASSERT_TRUE(vault_delete(context.ids));
    }
    void TearDown() override {
        if (!root.empty()) (void)vault_delete(context.ids);
    }
    // Reads the vault directly instead of trusting the outcome. A failed read and a missing item
    // both come back as nullopt.
    std::optional<std::string> stored() {
        auto entry = vault_entry(context.ids);
        auto text = entry->read_secret();
        return text ? *text : std::nullopt;
    }
    std::optional<ScratchDir> scratch;
    fs::path root;
    // SetUp replaces the directory and the service name; the lock wait and the client stay as
    // make() gave them.
    SharedSigninContext context = SharedSigninContext::make(fs::path());
};

TEST_F(Forget, ContextIsBuiltTheSameWayEverywhere) {
    auto fresh = SharedSigninContext::make();
    EXPECT_EQ(fresh.ids.service, vault_ids().service);
    EXPECT_EQ(fresh.ids.user, "shared");
    EXPECT_EQ(fresh.dir, shared_dir());
    EXPECT_EQ(fresh.lock_wait, 3s);
    EXPECT_FALSE(fresh.client.is_fallback());
}

// Only a readable record yields a refresh token to send. Without one no request goes out, yet the
// item is still deleted and the stamp still written.
TEST_F(Forget, SignsOutWhateverIsStored) {
    struct Case {
        const char* name;
        std::optional<std::string> item;
        bool had_record;
    };
    const Case cases[] = {
        {"no item", std::nullopt, false},
        {"item that is not a record", std::string(R"({"v":2,"user_id":"u-1"})"), false},
        {"valid record, platform failing", kRecord, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin_reset();
        standin_route("/api/auth/logout", 500, "down");
        if (c.item) {
            ASSERT_TRUE(vault_store(context.ids, *c.item));
        }
        // This is 0 in the first case, as there is no stamp yet, and the previous case's stamp in
        // the later ones.
        const std::int64_t before = read_signed_out_at(context.dir);

        auto outcome = forget_everywhere(context);
        EXPECT_STREQ(kind_name(outcome.kind), "Done");
        EXPECT_EQ(outcome.had_record, c.had_record);
        EXPECT_FALSE(stored().has_value());
        EXPECT_GT(read_signed_out_at(context.dir), before);
        EXPECT_FALSE(fs::exists(context.dir / "device.lock"));

        auto seen = standin_requests();
        if (c.had_record) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].path, "/api/auth/logout");
            // Comparing inside EXPECT_TRUE keeps the received body, and the token in it, out of a
            // failure message.
            EXPECT_TRUE(seen[0].body == R"({"everywhere":true,"refreshToken":"refresh-token-0001"})");
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
}

// The two calls can fall within one millisecond, so the clock alone would not make the second
// stamp larger.
TEST_F(Forget, TwoSignOutsWriteIncreasingStamps) {
    ASSERT_EQ(forget_everywhere(context).kind, ForgetOutcome::Kind::Done);
    const std::int64_t first = read_signed_out_at(context.dir);
    ASSERT_EQ(forget_everywhere(context).kind, ForgetOutcome::Kind::Done);
    EXPECT_GT(read_signed_out_at(context.dir), first);
}

TEST_F(Forget, HeldLockIsBusyAndTouchesNothing) {
    ASSERT_TRUE(vault_store(context.ids, kRecord));
    fs::create_directories(context.dir);
    // Just written, so the lock is far too young to be broken as stale.
    std::ofstream(context.dir / "device.lock") << "1\n";
    std::ofstream(context.dir / "signed-out-at") << "77\n";
    // Shortens the default wait of 3 s; the lock is never given back here.
    context.lock_wait = 100ms;

    auto outcome = forget_everywhere(context);
    EXPECT_STREQ(kind_name(outcome.kind), "Busy");
    EXPECT_TRUE(stored() == kRecord);
    EXPECT_EQ(read_signed_out_at(context.dir), 77);
    EXPECT_TRUE(standin_requests().empty());
    EXPECT_TRUE(fs::exists(context.dir / "device.lock"));  // the other holder's
}

TEST_F(Forget, LockDirectoryThatCannotBeMadeIsBusy) {
    // A regular file as parent makes creating the directory fail even for root. DeviceLock calls
    // that Io, but forget_everywhere reports it as Busy, like a held lock.
    std::ofstream(root / "file") << "x";
    context.dir = root / "file" / "shared";
    EXPECT_STREQ(kind_name(forget_everywhere(context).kind), "Busy");
}

// The logout goes through a relay that holds each piece of the platform's answer
// until the test has looked at the store: once the platform has the request and
// before its answer can arrive, the record must still be stored.
TEST_F(Forget, LogoutReachesThePlatformBeforeTheRecordIsDeleted) {
    if (!have_part(standin_http_url(), "the stand-in's HTTP port")) return;
    ASSERT_TRUE(vault_store(context.ids, kRecord));
    std::atomic<bool> looked{false}, stored_then{false};
    TunnelProxy proxy(0, [&] {
        // Later pieces of the answer must not look again: by then the record may rightly be gone,
        // and stored_then would turn false.
        if (looked) return;
        // Asked on the HTTP port: the HTTPS one may be waiting for the handshake this relay holds.
        for (const auto& seen : standin_requests(standin_http_url()))
            if (seen.path == "/api/auth/logout") {
                stored_then = stored() == kRecord;
                // Set last, so whoever sees looked as true also sees the final stored_then.
                looked = true;
            }
    });
    ASSERT_FALSE(proxy.url().empty());
    {
        ProxyEnv via(proxy.url());
        EXPECT_STREQ(kind_name(forget_everywhere(context).kind), "Done");
    }
    EXPECT_EQ(proxy.tunnels(), 1);
    ASSERT_TRUE(looked) << "no answer of the platform came after it had the logout";
    EXPECT_TRUE(stored_then) << "the record was gone before the logout reached the platform";
    EXPECT_FALSE(stored().has_value());
    EXPECT_EQ(standin_requests().size(), 1u);
}

// Runs in a child whose session bus has no Secret Service, or one that cannot unlock the record.
TEST(ForgetNoService, DISABLED_Child) {
    // The variable is set only by the parent test, so running disabled tests by hand skips this
    // one.
    const char* dir = std::getenv("VELMO_TEST_FORGET_DIR");
    if (!dir) GTEST_SKIP() << "run by FailingSecretStoreIsNoVaultWithoutLogoutOrStamp";
    const fs::path root = dir;
    auto context = SharedSigninContext::make(root / "shared");
    auto outcome = forget_everywhere(context);
    EXPECT_STREQ(kind_name(outcome.kind), "NoVault");
    EXPECT_FALSE(fs::exists(root / "shared" / "device.lock"));
    // Zero is what a missing stamp reads as, so nothing was written.
    EXPECT_EQ(read_signed_out_at(root / "shared"), 0);
}

TEST_F(Forget, FailingSecretStoreIsNoVaultWithoutLogoutOrStamp) {
    FailingStores stores({vault_ids().service}, kRecord);
    if (!have_part(stores.ready(), "dbus-daemon and gnome-keyring")) return;
    ASSERT_FALSE(stores.bus().offers("org.freedesktop.secrets"));
    ASSERT_TRUE(vault_store(context.ids, kRecord));
    for (const auto& c : stores.cases()) {
        SCOPED_TRACE(c.name);
        // The bus address goes into the child's environment only, so this process keeps talking to
        // the working store that stored() reads below.
        EXPECT_EQ(run_self("ForgetNoService.DISABLED_Child",
                           {{"DBUS_SESSION_BUS_ADDRESS", c.address.c_str()},
                            {"VELMO_TEST_FORGET_DIR", root.c_str()}},
                           std::chrono::seconds(60)),
                  0);
        EXPECT_TRUE(standin_requests().empty());
        EXPECT_TRUE(stored() == kRecord);
    }
}

}  // namespace
}  // namespace velmo::signin
