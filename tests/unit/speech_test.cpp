// Speech commands against a recording `spd-say` on PATH: the exact arguments the client gets,
// when it is run at all, and the pure rules behind them.
#include "src/speech.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_fakes.hpp"

namespace fs = std::filesystem;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// --- rate ------------------------------------------------------------------------------------

struct RateCase {
    std::optional<float> rate;
    const char* expected;
};

// The argument is the distance from normal speed in percent, held between -90 and 100: 1.25 gives
// 25, while 0.05 would be -95 and stops at -90. The values 0.875 and 1.125 are exact in binary, so
// they test true halves: -12.5 becomes -13 and 12.5 becomes 13. The nearest float to 1.005 lies
// just below it, so it gives slightly under 0.5 and ends at "0".
TEST(RateArgument, ScalesClampsAndRoundsHalvesAwayFromZero) {
    const RateCase cases[] = {
        {std::nullopt, "0"}, {1.0f, "0"},     {0.1f, "-90"},  {0.05f, "-90"},
        {0.0f, "-90"},       {-3.0f, "-90"},  {0.5f, "-50"},  {0.9f, "-10"},
        {0.995f, "0"},       {1.0051f, "1"},  {1.25f, "25"},  {1.5f, "50"},
        {1.999f, "100"},     {2.0f, "100"},   {7.5f, "100"},  {std::numeric_limits<float>::infinity(), "100"},
        {1.005f, "0"},       {0.875f, "-13"}, {1.125f, "13"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velmo::rate_argument(c.rate), c.expected)
            << "rate " << (c.rate ? std::to_string(*c.rate) : std::string("none"));
    }
}

// --- text ------------------------------------------------------------------------------------

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// With 401 two-byte letters the input is 802 bytes and the result 800; a cut at 400 bytes would
// keep just 200 letters. After 399 ASCII letters the emoji is the 400th code point, so its four
// bytes stay and "zz" goes.
TEST(SpokenText, CutsAtFourHundredCodePointsNotBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::string persian = "\xd8\xa8";        // U+0628, two bytes
    const std::string emoji = "\xf0\x9f\x98\x80";  // U+1F600, four bytes
    const Case cases[] = {
        {"short stays whole", "hello", "hello"},
        {"exactly 400", repeat("a", 400), repeat("a", 400)},
        {"401 ascii", repeat("a", 401), repeat("a", 400)},
        {"401 two-byte", repeat(persian, 401), repeat(persian, 400)},
        {"399 ascii then a four-byte", repeat("a", 399) + emoji + "zz", repeat("a", 399) + emoji},
        {"four-byte at 401 dropped whole", repeat("a", 400) + emoji, repeat("a", 400)},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(velmo::spoken_text(c.text), c.expected) << c.name;
}

// Empty text counts as blank. One character that is not white space makes the whole text not
// blank, and a byte that is not valid UTF-8 counts as such a character.
TEST(IsBlank, FollowsTheUnicodeWhiteSpaceProperty) {
    struct Case {
        const char* name;
        std::string text;
        bool blank;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ascii blanks", " \t\r\n\v\f", true},
        {"no-break space", "\xc2\xa0", true},
        {"next line U+0085", "\xc2\x85", true},
        {"ideographic space", "\xe3\x80\x80", true},
        {"line separator", "\xe2\x80\xa8", true},
        {"zero width space is not white space", "\xe2\x80\x8b", false},
        {"letter between blanks", "  a  ", false},
        {"ill-formed byte", "\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(velmo::is_blank(c.text), c.blank) << c.name;
}

// Both '-' and '_' separate, and whichever comes first wins: "pt_BR-x" is cut at the underscore.
// Case and blanks are kept as given.
TEST(LanguagePart, TakesTheTextBeforeTheFirstSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"},      {"", ""},          {"-IR", ""},
        {"_x", ""},      {"EN-gb", "EN"}, {" fa-IR", " fa"}, {"pt_BR-x", "pt"},
    };
    for (const auto& [lang, part] : cases) EXPECT_EQ(velmo::language_part(lang), part) << lang;
}

// --- commands against a recording client -------------------------------------------------------

// A temporary PATH: `which` always, and optionally a `spd-say` that records its arguments.
class SpeechCommands : public ::testing::Test {
protected:
    // PATH is replaced rather than extended, and `which` is linked on its own, so a speech client
    // installed on the machine cannot be found and run. Each test starts without a client and adds
    // one itself if it needs it.
    void SetUp() override {
        char pattern[] = "/tmp/velmo-speech-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "tools");
        fs::create_directories(root_ / "client");
        fs::create_symlink("/usr/bin/which", root_ / "tools" / "which");
        log_ = root_ / "calls.log";
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        use_path(false);
    }
    // PATH belongs to the whole process, so later tests would otherwise look for programs in a
    // directory that is gone. The error code keeps a failed removal from throwing.
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Every run appends its arguments, each ended by 0x1f, and a record end 0x1e.
    void install_recording_client() {
        // The doubled backslashes leave \037 and \036 for the shell's printf to turn into the two
        // control bytes. Quoting "$@" keeps blanks and empty arguments intact: a run with -C
        // writes "-C", 0x1f, 0x1e.
        write_client(
            "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\036'; } >> '" +
            log_.string() + "'\n");
    }
    // The stream is a temporary that closes at the end of its statement. The file must be closed
    // before it is run, because Linux refuses to execute a file that is open for writing.
    void write_client(const std::string& body) {
        const auto file = root_ / "client" / "spd-say";
        std::ofstream(file) << body;
        fs::permissions(file, fs::perms::owner_all);
    }
    void use_path(bool with_client) {
        std::string path = (root_ / "tools").string();
        if (with_client) path = (root_ / "client").string() + ":" + path;
        setenv("PATH", path.c_str(), 1);
    }

    // A missing log reads as empty text and gives no calls. A record counts once its 0x1e has
    // arrived, so a run caught halfway through writing is left out until a later read.
    Calls read_calls() const {
        std::ifstream in(log_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        Calls calls;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\x1e', start)) != std::string::npos; start = end + 1) {
            std::vector<std::string> args;
            std::size_t at = start;
            // Stopping at the record end keeps the next run's arguments out of this one. Two 0x1f
            // in a row yield an empty argument, which is how an empty language shows up.
            for (std::size_t stop; (stop = text.find('\x1f', at)) != std::string::npos && stop < end;
                 at = stop + 1)
                args.push_back(text.substr(at, stop - at));
            calls.push_back(args);
        }
        return calls;
    }
    // The speech run is not waited for by the command; wait here until it has written its record.
    Calls wait_for_calls(std::size_t count) const {
        // On timeout the records read so far are handed back, so the caller's check fails instead
        // of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Calls calls = read_calls();
        while (calls.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            calls = read_calls();
        }
        return calls;
    }

    fs::path root_;
    fs::path log_;
    std::string saved_path_;
};

// The "--" ends the options, so what follows is taken as text even if it starts with a hyphen. A
// language that is given but reduces to nothing still passes -l with an empty value, unlike an
// absent one.
TEST_F(SpeechCommands, SpeakCancelsThenSpeaksWithTheExactArguments) {
    install_recording_client();
    use_path(true);
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> lang;
        std::optional<float> rate;
        std::vector<std::string> speech;
    };
    const Case cases[] = {
        {"defaults", "hello", std::nullopt, std::nullopt, {"-r", "0", "--", "hello"}},
        {"lang with region", "salam", "fa-IR", 1.5f, {"-r", "50", "-l", "fa", "--", "salam"}},
        {"lang with underscore", "x", "en_US", 0.5f, {"-r", "-50", "-l", "en", "--", "x"}},
        {"lang without separator", "x", "de", std::nullopt, {"-r", "0", "-l", "de", "--", "x"}},
        {"empty lang still passed", "x", "", std::nullopt, {"-r", "0", "-l", "", "--", "x"}},
        {"lang starting with separator", "x", "-x", std::nullopt, {"-r", "0", "-l", "", "--", "x"}},
        {"leading hyphen and outer blanks kept",
         " -C now\t",
         std::nullopt,
         3.0f,
         {"-r", "100", "--", " -C now\t"}},
        {"cut to 400 code points",
         repeat("\xd8\xa8", 401),
         std::nullopt,
         std::nullopt,
         {"-r", "0", "--", repeat("\xd8\xa8", 400)}},
    };
    for (const auto& c : cases) {
        // The client appends, so records left from the previous case would satisfy the wait below
        // at once.
        fs::remove(log_);
        auto answer = velmo::tts_speak(c.text, c.lang, c.rate);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_TRUE(answer->is_null()) << c.name;
        const Calls calls = wait_for_calls(2);
        const Calls expected{{"-C"}, c.speech};
        EXPECT_EQ(calls, expected) << c.name;
    }
}

TEST_F(SpeechCommands, FinishedSpeechRunsAreReaped) {
    install_recording_client();
    use_path(true);
    ASSERT_TRUE(velmo::tts_speak("one", std::nullopt, std::nullopt));
    ASSERT_TRUE(velmo::tts_speak("two", std::nullopt, std::nullopt));
    // Two speak commands make four runs. Waiting for their records first matters, because a count
    // of zero zombies before the runs start would prove nothing.
    ASSERT_EQ(wait_for_calls(4).size(), 4u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (core_fakes::zombie_children() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(core_fakes::zombie_children(), 0u);
}

// The last text has 400 spaces before its words, so what remains after the cut is blank: blankness
// is judged on the text that would be spoken, not on the whole input.
TEST_F(SpeechCommands, BlankTextRunsNothing) {
    install_recording_client();
    use_path(true);
    const std::string texts[] = {"", "   ", "\t\n", "\xe3\x80\x80", repeat(" ", 400) + "words after the cut"};
    for (const auto& text : texts) {
        auto answer = velmo::tts_speak(text, "fa-IR", 1.0f);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->is_null());
    }
    EXPECT_FALSE(fs::exists(log_)) << "the client ran for a blank text";
}

// The client is looked for before the text is judged, so blank text fails here though it succeeds
// when a client exists. Stopping with no client is a success.
TEST_F(SpeechCommands, MissingClientMeansNoBackend) {
    for (const std::string text : {"hello", "   ", ""}) {
        auto answer = velmo::tts_speak(text, std::nullopt, std::nullopt);
        ASSERT_FALSE(answer) << "text '" << text << "'";
        EXPECT_EQ(answer.error(), "no tts backend");
    }
    EXPECT_FALSE(velmo::find_spd_say().has_value());
    auto stopped = velmo::tts_stop();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->is_null());
}

TEST_F(SpeechCommands, StopCancelsWhenTheClientExists) {
    install_recording_client();
    use_path(true);
    ASSERT_EQ(velmo::find_spd_say(), std::optional<std::string>("spd-say"));
    auto stopped = velmo::tts_stop();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->is_null());
    // Read without waiting: unlike the speech run, the cancel must have finished when tts_stop
    // returns.
    EXPECT_EQ(read_calls(), (Calls{{"-C"}}));
}

TEST_F(SpeechCommands, StopIgnoresAFailingClient) {
    write_client("#!/bin/sh\nexit 3\n");
    use_path(true);
    auto stopped = velmo::tts_stop();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->is_null());
}

TEST_F(SpeechCommands, AClientThatCannotStartAnswersTheSystemError) {
    // `which` finds it (it is executable), but its interpreter does not exist.
    write_client("#!/nonexistent/interpreter\n");
    use_path(true);
    auto answer = velmo::tts_speak("hello", std::nullopt, std::nullopt);
    ASSERT_FALSE(answer);
    // The missing interpreter is reported as ENOENT, and its text comes back instead of "no tts
    // backend", the answer to a failed lookup.
    EXPECT_EQ(answer.error(), std::strerror(ENOENT));
}

// The availability answer is kept for the life of the process, while speak probes every time.
TEST_F(SpeechCommands, AvailabilityIsProbedOnceForTheProcess) {
    // This has to be the first availability query in the process, made while PATH has no client;
    // an earlier one with a client present would have fixed the answer at true.
    auto first = velmo::tts_available();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, wsh::Json(false));

    install_recording_client();
    use_path(true);
    auto spoken = velmo::tts_speak("now installed", std::nullopt, std::nullopt);
    ASSERT_TRUE(spoken) << spoken.error();
    EXPECT_EQ(wait_for_calls(2).size(), 2u);
    auto second = velmo::tts_available();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, wsh::Json(false));
}

}  // namespace
