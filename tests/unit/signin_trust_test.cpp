/*
 * Checks when TrustBundle::read accepts a certificate file and when the resulting bundle still
 * matches the file on disk. The fixture has openssl make a fresh certificate in a scratch
 * directory for each test, and the tests build their good and damaged files from that text. A
 * refused file shows as a null pointer; an accepted one gives a bundle whose unchanged() is then
 * asked again after the file is rewritten, touched, moved or replaced.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "shared-signin/src/trust.hpp"
#include "tests/signin/child.hpp"
#include "tests/signin/standin.hpp"

namespace velmo::signin {
namespace {

using namespace velmo::signin::testing;

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller goes on. Existing content is replaced within the same file.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// A file that cannot be opened reads as an empty string, which SetUp catches by looking for the
// certificate header.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Bundles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        // Skipping in SetUp also keeps the test body from running, so no test sees an empty
        // certificate.
        if (!have_part(run_quietly({"openssl", "version"}), "openssl")) GTEST_SKIP();
        // -nodes leaves the key without a passphrase, so openssl does not stop to ask for one.
        ASSERT_TRUE(run_quietly({"openssl", "req", "-x509", "-days", "2", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=bundle.invalid",
                                 "-keyout", path("ca.key").string(), "-out", path("ca.crt").string()}));
        certificate = read_file(path("ca.crt"));
        ASSERT_NE(certificate.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    }
    std::filesystem::path path(const char* name) const { return dir.path() / name; }

    ScratchDir dir{"signin-trust"};
    std::string certificate;
};

// A file that the library's own reading would fail on is no bundle: the connection then reads
// the file itself and fails as it always did.
TEST_F(Bundles, ReadsWhatTheLibraryWouldReadAndNothingElse) {
    std::string broken = certificate;
    // Overwrites the fifth to eighth characters of the first line after the header with signs
    // outside the base64 alphabet. The length and the header and footer lines stay intact, so only
    // the decoding can fail.
    broken.replace(broken.find('\n') + 5, 4, "!!!!");
    struct Case {
        const char* name;
        std::optional<std::string> text;  // nullopt: no file
        bool read;
    };
    // One broken entry spoils the whole file even when a good certificate follows, while text
    // around entries and repeated entries do no harm.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, false},
        {"an empty file", "", false},
        {"text without entries", "no certificates here\n", false},
        {"an entry that does not decode", broken, false},
        {"a certificate after a broken one", broken + certificate, false},
        {"one certificate", certificate, true},
        {"text around a certificate", "# comment\n" + certificate + "trailing words\n", true},
        {"the same certificate twice", certificate + certificate, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = path("bundle.crt");
        // Clears the file of the case before; removing one that does not exist is no error.
        std::filesystem::remove(file);
        if (c.text) write_file(file, *c.text);
        EXPECT_EQ(TrustBundle::read(file.string()) != nullptr, c.read);
    }
}

TEST_F(Bundles, AChangedOrRemovedFileIsNoLongerTheOneRead) {
    const auto file = path("bundle.crt");
    write_file(file, certificate);
    auto bundle = TrustBundle::read(file.string());
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->path(), file.string());
    EXPECT_TRUE(bundle->unchanged());

    // The added newline changes the size as well as the time of change.
    write_file(file, certificate + "\n");
    EXPECT_FALSE(bundle->unchanged());

    // The same text with another time of change: only the file itself is compared, not what it says.
    write_file(file, certificate);
    bundle = TrustBundle::read(file.string());
    ASSERT_NE(bundle, nullptr);
    // Setting the time a full second ahead makes the difference independent of how finely the file
    // system keeps time.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
    EXPECT_FALSE(bundle->unchanged());

    // The bundle above already counts as changed, so the move needs one read afresh.
    bundle = TrustBundle::read(file.string());
    ASSERT_NE(bundle, nullptr);
    // The old file lives on under the new name, so the file written later in its place cannot be
    // given the same inode.
    const auto moved = path("moved.crt");
    std::filesystem::rename(file, moved);
    EXPECT_FALSE(bundle->unchanged());
    // Another file put in its place, with the same text.
    write_file(file, certificate);
    EXPECT_FALSE(bundle->unchanged());
}

}  // namespace
}  // namespace velmo::signin
