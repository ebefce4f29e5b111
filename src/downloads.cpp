#include "src/downloads.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <immintrin.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmo {
namespace {

using signin::DirTrust;
using signin::UniqueFd;

std::string os_error(int err) {
    return std::strerror(err);
}

bool ends_with_lower(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (g_ascii_tolower(text[i]) != suffix[i]) return false;
    return true;
}

// Decoding tables. kValue: the 6-bit value, or one of the markers. kPos*: the value moved to
// its place in a 24-bit group, with bit 24 set for every byte that is not a plain digit.
constexpr unsigned char kBlank = 64, kStop = 65, kBad = 255;
constexpr std::uint32_t kNotDigit = 1u << 24;

struct Tables {
    std::array<unsigned char, 256> value{};
    std::array<std::uint32_t, 256> pos0{}, pos1{}, pos2{}, pos3{};
};

constexpr Tables make_tables() {
    Tables t;
    for (int c = 0; c < 256; ++c) t.value[c] = kBad;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int v = 0; v < 64; ++v)
        t.value[static_cast<unsigned char>(alphabet[v])] = static_cast<unsigned char>(v);
    for (unsigned char c : {'\t', '\n', '\r', ' '}) t.value[c] = kBlank;
    t.value['='] = kStop;
    for (int c = 0; c < 256; ++c) {
        const std::uint32_t v = t.value[c];
        const bool digit = v < 64;
        t.pos0[c] = digit ? v << 18 : kNotDigit;
        t.pos1[c] = digit ? v << 12 : kNotDigit;
        t.pos2[c] = digit ? v << 6 : kNotDigit;
        t.pos3[c] = digit ? v : kNotDigit;
    }
    return t;
}

constexpr Tables kTables = make_tables();

inline std::uint32_t group_of(const unsigned char* p) {
    return kTables.pos0[p[0]] | kTables.pos1[p[1]] | kTables.pos2[p[2]] | kTables.pos3[p[3]];
}

inline unsigned char* put_group(unsigned char* out, std::uint32_t group) {
    out[0] = static_cast<unsigned char>(group >> 16);
    out[1] = static_cast<unsigned char>(group >> 8);
    out[2] = static_cast<unsigned char>(group);
    return out + 3;
}

// Two groups at once, stored with one 8-byte write of which 6 bytes count (the buffer has slack).
inline unsigned char* put_two_groups(unsigned char* out, std::uint32_t a, std::uint32_t b) {
    const std::uint64_t both =
        __builtin_bswap64((static_cast<std::uint64_t>(a) << 40) | (static_cast<std::uint64_t>(b) << 16));
    std::memcpy(out, &both, sizeof both);
    return out + 6;
}

// All ones in the bytes of `c` from `low` to `high`.
__attribute__((target("avx2"))) inline __m256i in_range(__m256i c, char low, char high) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(static_cast<char>(low - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(high + 1)), c));
}

// 32 digits at a time into 24 bytes, while every byte of a block is a digit; answers where it
// stopped. Stores 32 bytes for every 24 it produces (the buffer has slack).
__attribute__((target("avx2"))) const unsigned char* decode_blocks_avx2(const unsigned char* p,
                                                                        const unsigned char* end,
                                                                        unsigned char*& out) {
    const __m256i shuffle = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0,
                                             6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i compact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    while (end - p >= 32) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // Bytes of 0x80 and above are negative here and fall in no range.
        const __m256i upper = in_range(c, 'A', 'Z');
        const __m256i lower = in_range(c, 'a', 'z');
        const __m256i digit = in_range(c, '0', '9');
        const __m256i plus = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+'));
        const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
        const __m256i valid = _mm256_or_si256(_mm256_or_si256(upper, lower),
                                              _mm256_or_si256(digit, _mm256_or_si256(plus, slash)));
        if (_mm256_movemask_epi8(valid) != -1) break;
        __m256i shift = _mm256_and_si256(upper, _mm256_set1_epi8(-65));
        shift = _mm256_or_si256(shift, _mm256_and_si256(lower, _mm256_set1_epi8(-71)));
        shift = _mm256_or_si256(shift, _mm256_and_si256(digit, _mm256_set1_epi8(4)));
        shift = _mm256_or_si256(shift, _mm256_and_si256(plus, _mm256_set1_epi8(19)));
        shift = _mm256_or_si256(shift, _mm256_and_si256(slash, _mm256_set1_epi8(16)));
        const __m256i values = _mm256_add_epi8(c, shift);
        // a b c d (6 bits each) -> ab, cd (12 bits) -> abcd (24 bits), then bytes high first.
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, shuffle), compact);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        out += 24;
        p += 32;
    }
    return p;
}

// Read during static initialisation, so the processor's features are looked up first.
const bool kHaveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

wsh::Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return wsh::fail(os_error(errno));
        if (n == 0) return wsh::fail(os_error(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Appends to an existing download file, never creating one and never following a link.
wsh::Result<void> append_file(const std::filesystem::path& path, std::string_view bytes) {
    auto dir = signin::open_dir(path.parent_path(), DirTrust::OwnedPrivate);
    if (!dir) return wsh::fail(os_error(dir.error()));
    UniqueFd file(::openat(dir->get(), path.filename().c_str(),
                           O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return wsh::fail(os_error(errno));
    if (auto done = write_all(file.get(), bytes); !done) return done;
    // The bytes count only once the file has them: a failed close is a failed chunk.
    if (const int err = file.close()) return wsh::fail(os_error(err));
    return {};
}

}  // namespace

wsh::Result<std::string> check_installer_name(std::string_view filename) {
    const auto cut = filename.find_last_of("/\\");
    if (cut != std::string_view::npos) filename.remove_prefix(cut + 1);
    std::string kept;
    for (char c : filename) {
        if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_') kept.push_back(c);
    }
    const auto first = kept.find_first_not_of('.');
    if (first == std::string::npos) return wsh::fail("bad installer name");
    kept = kept.substr(first, kept.find_last_not_of('.') - first + 1);
    if (kept.size() > 128) return wsh::fail("bad installer name");
    for (std::string_view suffix : {".exe", ".msi", ".appimage", ".deb"}) {
        if (ends_with_lower(kept, suffix)) return kept;
    }
    return wsh::fail("unsupported installer kind");
}

wsh::Result<DecodedBytes> decode_base64(std::string_view text) {
    DecodedBytes out;
    // What the text can hold, and room for the wide stores of the grouped paths.
    out.data = std::make_unique_for_overwrite<unsigned char[]>(text.size() / 4 * 3 + 3 + 8);
    unsigned char* at = out.data.get();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    std::uint32_t acc = 0;
    int bits = 0;
    while (p < end) {
        // Whole groups of four digits while the accumulator is empty: three bytes each.
        if (bits == 0) {
            if (kHaveAvx2) p = decode_blocks_avx2(p, end, at);
            while (end - p >= 8) {
                const std::uint32_t a = group_of(p), b = group_of(p + 4);
                if ((a | b) & kNotDigit) break;
                at = put_two_groups(at, a, b);
                p += 8;
            }
            while (end - p >= 4) {
                const std::uint32_t a = group_of(p);
                if (a & kNotDigit) break;
                at = put_group(at, a);
                p += 4;
            }
            if (p == end) break;
        }
        const unsigned char v = kTables.value[*p++];
        if (v < 64) {
            acc = (acc << 6) | v;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                *at++ = static_cast<unsigned char>(acc >> bits);
                acc &= (1u << bits) - 1;
            }
        } else if (v == kBlank) {
            continue;
        } else if (v == kStop) {
            break;
        } else {
            return wsh::fail("bad base64");
        }
    }
    out.size = static_cast<std::size_t>(at - out.data.get());
    return out;
}

std::int32_t progress_percent(std::uint64_t written, std::uint64_t total) {
    if (total == 0) return -1;
    const double rounded = std::round(static_cast<double>(written) / static_cast<double>(total) * 100.0);
    return static_cast<std::int32_t>(rounded > 100.0 ? 100.0 : rounded);
}

std::filesystem::path temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

std::filesystem::path update_dir() {
    return temp_dir() / "velmo-update";
}

std::filesystem::path sorvan_dir() {
    return temp_dir() / "velmo-sorvan";
}

std::string lossy_utf8(std::string_view bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

void OpenedDownload::remove() const {
    (void)::unlinkat(dir.get(), name.c_str(), 0);
    if (!holder.empty()) (void)::unlinkat(parent.get(), holder.c_str(), AT_REMOVEDIR);
}

wsh::Result<OpenedDownload> open_download(const std::filesystem::path& path) {
    auto dir = signin::open_dir(path.parent_path(), DirTrust::OwnedPrivate);
    if (!dir) return wsh::fail(os_error(dir.error()));
    OpenedDownload opened;
    opened.dir = std::move(*dir);
    opened.name = path.filename().string();
    opened.path = path;
    opened.file = UniqueFd(
        ::openat(opened.dir.get(), opened.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.file) return wsh::fail(os_error(errno));
    if (::fstat(opened.file.get(), &opened.status) != 0) return wsh::fail(os_error(errno));
    return opened;
}

wsh::Result<void> set_aside(OpenedDownload& download) {
    std::string holder;
    for (int tries = 0;; ++tries) {
        holder = fresh_name(".install-");
        if (::mkdirat(download.dir.get(), holder.c_str(), 0700) == 0) break;
        if (errno != EEXIST || tries == 8) return wsh::fail(os_error(errno));
    }
    UniqueFd held(
        ::openat(download.dir.get(), holder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held ||
        ::renameat(download.dir.get(), download.name.c_str(), held.get(), download.name.c_str()) != 0) {
        const int err = errno;
        (void)::unlinkat(download.dir.get(), holder.c_str(), AT_REMOVEDIR);
        return wsh::fail(os_error(err));
    }
    download.path = download.path.parent_path() / holder / download.name;
    download.parent = std::move(download.dir);
    download.dir = std::move(held);
    download.holder = std::move(holder);
    // The name moved is the file opened, unless something replaced it in between.
    struct stat moved {};
    if (::fstatat(download.dir.get(), download.name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0)
        return wsh::fail(os_error(errno));
    if (moved.st_dev != download.status.st_dev || moved.st_ino != download.status.st_ino)
        return wsh::fail(std::string(kIncomplete));
    if (::fstat(download.file.get(), &download.status) != 0) return wsh::fail(os_error(errno));
    return {};
}

std::string fresh_name(std::string_view prefix) {
    // Only this user can make names in the directories used, so the name need only be unlikely to
    // be taken, not hard to guess.
    constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(prefix);
    for (int i = 0; i < 12; ++i)
        name.push_back(kLetters[static_cast<std::size_t>(g_random_int_range(0, kLetters.size()))]);
    return name;
}

tl::expected<DownloadDir, int> open_download_dir(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> candidates = {dir};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') candidates.push_back(std::filesystem::path(runtime) / dir.filename());
    candidates.push_back(dir.parent_path() / (dir.filename().string() + "-" + std::to_string(::geteuid())));
    int refused = 0;
    for (const auto& candidate : candidates) {
        auto fd = [&]() -> tl::expected<UniqueFd, int> {
            if (auto err = signin::make_dirs(candidate, 0700)) return tl::unexpected(*err);
            return signin::open_dir(candidate, DirTrust::OwnedPrivate);
        }();
        if (!fd) {
            if (refused == 0) refused = fd.error();
            continue;
        }
        if (candidate != dir)
            std::fprintf(stderr, "downloads: %s refused (%s); using %s\n", dir.c_str(),
                         os_error(refused).c_str(), candidate.c_str());
        return DownloadDir{std::move(*fd), candidate};
    }
    return tl::unexpected(refused);
}

wsh::Result<wsh::Json> download_begin(DownloadSlot& slot, const std::filesystem::path& dir,
                                      std::string_view filename, std::optional<std::uint64_t> total) {
    auto name = check_installer_name(filename);
    if (!name) return wsh::fail(name.error());
    // Private to this user: what lands here is later started, installed as root or copied.
    auto used = open_download_dir(dir);
    if (!used) return wsh::fail(os_error(used.error()));
    // Made under the lock: an install that takes the slot's file sets it aside under the same lock,
    // so a begin of the same name never empties the file it is taking.
    SlotLock lock(slot);
    UniqueFd file(::openat(used->fd.get(), name->c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!file) return wsh::fail(os_error(errno));
    if (const int err = file.close()) return wsh::fail(os_error(err));
    auto path = used->path / *name;
    if (lock.poisoned()) return wsh::fail(std::string(kStatePoisoned));
    slot.path = path;
    slot.total = total.value_or(0);
    slot.written = 0;
    return wsh::Json(lossy_utf8(path.string()));
}

wsh::Result<wsh::Json> download_chunk(DownloadSlot& slot, wsh::App* app, std::string_view data) {
    auto bytes = decode_base64(data);
    if (!bytes) return wsh::fail(bytes.error());
    std::uint64_t written = 0, total = 0;
    {
        SlotLock lock(slot);
        if (lock.poisoned()) return wsh::fail(std::string(kStatePoisoned));
        if (!slot.path) return wsh::fail(std::string(kNoDownload));
        if (slot.total != 0 && (slot.written > slot.total || bytes->size > slot.total - slot.written))
            return wsh::fail(std::string(kPastTotal));
        auto appended = append_file(*slot.path, bytes->view());
        if (!appended) return wsh::fail(appended.error());
        slot.written += bytes->size;
        written = slot.written;
        total = slot.total;
    }
    if (app) (void)emit_update_progress(*app, written, total, progress_percent(written, total));
    return wsh::Json(written);
}

wsh::Result<wsh::Json> velmo_sorvan_cancel(SorvanSlot& slot) {
    SlotLock lock(slot);
    if (lock.poisoned()) return wsh::fail(std::string(kStatePoisoned));
    auto path = std::move(slot.path);
    slot.path.reset();
    if (path) {
        if (auto dir = signin::open_dir(path->parent_path(), DirTrust::OwnedPrivate))
            (void)::unlinkat(dir->get(), path->filename().c_str(), 0);
    }
    slot.total = 0;
    slot.written = 0;
    return wsh::Json(nullptr);
}

wsh::Result<void> emit_update_progress(wsh::App& app, std::uint64_t received, std::uint64_t total,
                                       std::int32_t percent) {
    wsh::OrderedJson payload;
    payload["received"] = received;
    payload["total"] = total;
    payload["percent"] = percent;
    return app.emit_ordered("velmo://update-progress", payload);
}

}  // namespace velmo
