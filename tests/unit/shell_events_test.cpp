// Which page listens to what, and the script that hands an event over.
#include <gtest/gtest.h>

#include "shell/detail/events.hpp"

namespace {

using wsh::detail::EventHub;

// A listener is a pair of label and id. Ids differ across labels too, and none is 0.
TEST(ShellEvents, ListenersByLabel) {
    EventHub hub;
    const auto a = *hub.listen("main", "tick");
    const auto b = *hub.listen("main", "tick");
    const auto c = *hub.listen("second", "tick");
    ASSERT_TRUE(hub.listen("second", "other"));
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    // "main" listens twice but is named once, so each page gets an event a single time.
    EXPECT_EQ(hub.listeners_of("tick"), (std::vector<std::string>{"main", "second"}));

    // The second listener keeps the label in place until it is removed too.
    hub.unlisten("main", a);
    EXPECT_TRUE(hub.listens("main", "tick"));
    hub.unlisten("main", b);
    EXPECT_FALSE(hub.listens("main", "tick"));
    // An id of another web view removes nothing there.
    hub.unlisten("main", c);
    EXPECT_TRUE(hub.listens("second", "tick"));

    // Forgetting a label drops its listeners for all of its events, here both "tick" and "other".
    hub.forget("second");
    EXPECT_TRUE(hub.listeners_of("tick").empty());
    EXPECT_TRUE(hub.listeners_of("other").empty());
}

// A page cannot grow the layer without end: its listeners are capped, others' are not touched.
TEST(ShellEvents, ListenersPerLabelAreCapped) {
    EventHub hub;
    std::uint64_t last = 0;
    // A refused call turns last into 0, so the check after the loop notices if the cap came too
    // early.
    for (std::size_t i = 0; i < EventHub::kMaxPerLabel; ++i) last = hub.listen("main", "tick").value_or(0);
    ASSERT_NE(last, 0u);
    // The cap counts over all events of a label: the slots were filled with "tick", yet "other" is
    // refused.
    EXPECT_EQ(hub.listen("main", "other").error(), "event: a page may hold at most 10000 listeners");
    EXPECT_TRUE(hub.listen("second", "tick"));
    // One removal frees exactly the slot that the next line takes.
    hub.unlisten("main", last);
    EXPECT_TRUE(hub.listen("main", "other"));
    hub.forget("main");
    EXPECT_TRUE(hub.listen("main", "other"));
}

TEST(ShellEvents, EventNames) {
    const std::pair<const char*, bool> cases[] = {
        {"topic://update-progress", true},
        {"a_b:c/d-e", true},
        {"", false},
        {"a b", false},
        {"a'b", false},
        {"é", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(wsh::detail::valid_event_name(name), valid) << name;
}

// The name and the event end up in quotes, while the payload is inserted as it is because JSON
// text already works as a JavaScript expression.
TEST(ShellEvents, DispatchScriptQuotesEverything) {
    const auto script = wsh::detail::event_dispatch_script("__INT__", "a:b", R"({"x":"</script>"})");
    EXPECT_NE(script.find(R"(window["__INT__"])"), std::string::npos);
    EXPECT_NE(script.find(R"(event:"a:b")"), std::string::npos);
    EXPECT_NE(script.find(R"(payload:{"x":"</script>"})"), std::string::npos);
}

}  // namespace
