#include "src/signin_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_fakes.hpp"
#include "shared-signin/src/shared_dir.hpp"
#include "src/settings.hpp"
#include "src/signin_common.hpp"
#include "tests/signin/child.hpp"
#include "tests/signin/held_stderr.hpp"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using signin::ForgetOutcome;
using signin::NetErrorKind;

TEST(SigninSwitch, OnlyATrimmedZeroTurnsItOff) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {"0", false},
        {" 0 ", false},
        {"0\n", false},
        {"\t\r\n0\v\f", false},
        {"\xC2\xA0"
         "0\xE3\x80\x80",
         false},  // no-break space, ideographic space
        {"\xE2\x80\xA8"
         "0\xE2\x80\x89",
         false},  // line separator, thin space
        {"", true},
        {"   ", true},
        {"00", true},
        {"0 0", true},
        {"false", true},
        {"off", true},
        {"1", true},
        {"\xE2\x80\x8B"
         "0",
         true},           // zero-width space is not white space
        {"0\xFF", true},  // not UTF-8
        {"\xFF", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? "value \"" + *c.value + "\"" : std::string("unset"));
        EXPECT_EQ(shared_signin_enabled_for(c.value), c.on);
        // Read afresh from the environment on every call.
        if (c.value)
            ::setenv("VELMO_SHARED_SIGNIN", c.value->c_str(), 1);
        else
            ::unsetenv("VELMO_SHARED_SIGNIN");
        EXPECT_EQ(shared_signin_enabled(), c.on);
    }
    ::unsetenv("VELMO_SHARED_SIGNIN");
}

TEST(SigninFailures, PageAndLogTexts) {
    EXPECT_EQ(failure_of(NetErrorKind::Refused).text(), "refused");
    EXPECT_EQ(failure_of(NetErrorKind::Network).text(), "unavailable");
    EXPECT_EQ(failure_of(NetErrorKind::BadReply).text(), "bad-reply");
    EXPECT_EQ(SigninFailure::busy().text(), "busy");
    EXPECT_EQ(SigninFailure::no_vault().text(), "no-vault");
    EXPECT_EQ(SigninFailure::with_code("bad-token").text(), "bad-token");

    const std::pair<ForgetOutcome, std::optional<std::string>> forgets[] = {
        {ForgetOutcome::done(true), std::nullopt},
        {ForgetOutcome::done(false), std::nullopt},
        {ForgetOutcome::busy(), "busy"},
        {ForgetOutcome::no_vault(), "no-vault"},
        {ForgetOutcome{ForgetOutcome::Kind::Refused, false, {}}, "refused"},
        {ForgetOutcome{ForgetOutcome::Kind::Message, false, "its own text"}, "its own text"},
    };
    for (const auto& [outcome, text] : forgets) EXPECT_EQ(failure_text(outcome), text);
}

// Standard error sent to a file (or a pipe) for the life of the object.
class CapturedStderr {
public:
    explicit CapturedStderr(int target) : saved_(::dup(STDERR_FILENO)) { ::dup2(target, STDERR_FILENO); }
    ~CapturedStderr() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

// Lines of many threads at once, of every length up to a few pages: each comes out whole.
TEST(SigninLog, LinesOfThreadsNeverMix) {
    signin::testing::ScratchDir dir("signin-log");
    const fs::path file = dir.path() / "stderr";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    constexpr int kThreads = 12, kLines = 300;
    {
        CapturedStderr captured(fd);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    signin_log("mint: " +
                               std::string(1 + (i * 37 + t * 101) % 9000, static_cast<char>('a' + t)));
            });
        for (auto& thread : threads) thread.join();
    }
    ::close(fd);

    std::ifstream in(file);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_TRUE(line.starts_with("[velmo-signin] mint: ")) << line.substr(0, 80);
        const std::string body = line.substr(21);
        ASSERT_FALSE(body.empty());
        ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "two lines mixed";
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// The worker's one line is written after the lock has been given back: whoever reads the line
// may take the lock at once. The worker is held in its write, and the lock looked for then.
TEST(SigninLog, LockIsGivenBackBeforeTheLine) {
    signin::testing::ScratchDir dir("signin-worker");
    const fs::path shared = dir.path() / "shared";
    bool lock_at_line = false;
    tl::expected<void, SigninFailure> outcome;
    auto held = signin::testing::hold_at_first_stderr_write(
        // Nothing answers this ticket here (no platform, or one that does not know it).
        [&] { outcome = signin_adopt_worker(shared, "ticket-for-nobody-000"); },
        [&] { lock_at_line = fs::exists(shared / "device.lock"); });
    ASSERT_FALSE(outcome);
    ASSERT_TRUE(held.held) << "no line written";
    EXPECT_TRUE(held.written == "[velmo-signin] adopt: " + outcome.error().text() + "\n") << held.written;
    EXPECT_FALSE(lock_at_line);
    EXPECT_FALSE(fs::exists(shared / "device.lock"));
}

TEST(SigninLog, BlankValuesTakeNoLock) {
    signin::testing::ScratchDir dir("signin-blank");
    const fs::path shared = dir.path() / "shared";
    auto minted = signin_mint_worker(shared, " \t\n\xE3\x80\x80");
    ASSERT_FALSE(minted);
    EXPECT_EQ(minted.error().text(), "bad-token");
    auto adopted = signin_adopt_worker(shared, "");
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error().text(), "bad-ticket");
    EXPECT_FALSE(fs::exists(shared)) << "a lock was taken";
}

// A forget that fails leaves this window's page, its data and the stamp this process acted on as
// they were: the sign-out did not happen.
TEST(SigninForgetHere, AFailedForgetTouchesNeitherTheWindowNorTheRecordedStamp) {
    signin::testing::ScratchDir dir("signin-forget-here");
    const fs::path shared = dir.path() / "shared";
    fs::create_directories(shared);
    std::ofstream(shared / "signed-out-at") << "99\n";
    std::ofstream(shared / "device.lock") << "1\n";  // another application holds the lock
    ::setenv("VELMO_SIGNIN_DIR", shared.c_str(), 1);
    ::unsetenv("VELMO_SHARED_SIGNIN");
    signin::LAST_SEEN_SIGNOUT = 41;
    core_fakes::RecordingWindow window("main", panel_address());
    auto answer = velmo_signin_forget_here({window, panel_address(), 0});
    ::unsetenv("VELMO_SIGNIN_DIR");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "busy");
    EXPECT_EQ(signin::LAST_SEEN_SIGNOUT.load(), 41);
    EXPECT_TRUE(window.calls().empty());
}

}  // namespace
}  // namespace velmo
