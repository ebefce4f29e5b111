// Replies answer once, whoever answers and from whichever thread.
#include <glib.h>
#include <gtest/gtest.h>

#include "shell_loop_fixture.hpp"

#include <mutex>
#include <thread>
#include <vector>

#include "shell/detail/ui_loop.hpp"
#include "wsh/invoke.hpp"
#include "wsh/ui.hpp"

namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> answers;

    wsh::Reply reply() {
        return wsh::Reply([this](bool ok, std::string body) {
            std::lock_guard lock(mutex);
            answers.emplace_back(ok, std::move(body));
        });
    }
};

TEST(ShellReply, OnlyTheFirstAnswerCounts) {
    struct Case {
        const char* name;
        std::function<void(const wsh::Reply&)> answer;
        bool ok;
        std::string body;
    };
    const std::vector<Case> cases{
        {"ok then err",
         [](const wsh::Reply& r) {
             r.ok(wsh::Json{{"a", 1}});
             r.err("late");
         },
         true, R"({"a":1})"},
        {"err then ok",
         [](const wsh::Reply& r) {
             r.err("first");
             r.ok(1);
         },
         false, "first"},
        {"result value", [](const wsh::Reply& r) { r.answer(wsh::Json("v")); }, true, R"("v")"},
        {"result error",
         [](const wsh::Reply& r) {
             r.answer(wsh::fail("bad"));
             r.answer(wsh::Json(2));
         },
         false, "bad"},
        {"copies share the answer",
         [](const wsh::Reply& r) {
             wsh::Reply copy = r;
             copy.ok(nullptr);
             r.err("x");
         },
         true, "null"},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        auto reply = recorder.reply();
        EXPECT_FALSE(reply.answered()) << c.name;
        c.answer(reply);
        EXPECT_TRUE(reply.answered()) << c.name;
        ASSERT_EQ(recorder.answers.size(), 1u) << c.name;
        EXPECT_EQ(recorder.answers[0].first, c.ok) << c.name;
        EXPECT_EQ(recorder.answers[0].second, c.body) << c.name;
    }
}

TEST(ShellReply, RacingThreadsDeliverOnce) {
    Recorder recorder;
    auto reply = recorder.reply();
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) threads.emplace_back([reply, i] { reply.ok(i); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(recorder.answers.size(), 1u);
}

TEST(ShellReply, TextThatIsNotUtf8StillAnswers) {
    Recorder recorder;
    auto reply = recorder.reply();
    reply.ok(
        wsh::Json(std::string("a\xff"
                              "b")));
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_TRUE(recorder.answers[0].first);
    EXPECT_EQ(recorder.answers[0].second,
              "\"a\xef\xbf\xbd"
              "b\"");
}

// With the event loop running, answers reach the page on the UI thread whoever gives them.
class ShellReplyOnLoop : public ShellLoopTest {};

TEST_F(ShellReplyOnLoop, AnswerFromAWorkerIsDeliveredOnTheUiThread) {
    const auto ui_thread = std::this_thread::get_id();
    std::thread::id delivered_on;
    int deliveries = 0;
    wsh::Reply reply([&](bool, std::string) {
        delivered_on = std::this_thread::get_id();
        ++deliveries;
    });
    run_with([reply] { reply.ok(1); });
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(delivered_on, ui_thread);
}

TEST_F(ShellReplyOnLoop, AnswerOnTheUiThreadIsDeliveredAtOnce) {
    int deliveries = 0;
    wsh::Reply reply([&](bool, std::string) { ++deliveries; });
    reply.err("now");
    EXPECT_EQ(deliveries, 1);
}

TEST_F(ShellReplyOnLoop, NothingIsDeliveredOnceTheLoopHasEnded) {
    int deliveries = 0;
    wsh::Reply reply([&](bool, std::string) { ++deliveries; });
    wsh::ui::set_loop_state(wsh::ui::LoopState::Ended);
    reply.ok(1);
    EXPECT_EQ(deliveries, 0);
}

TEST(ShellReply, DefaultReplyIgnoresAnswers) {
    wsh::Reply reply;
    reply.ok(1);
    EXPECT_FALSE(reply.answered());
}

}  // namespace
