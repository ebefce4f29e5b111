// Cost of one 2 MiB download chunk in the shell: the base64 decoder side by side with memcpy of
// the same bytes and GLib's decoder, the decoder with the file append of a chunk command, and the
// UI thread's part of a chunk call from the message text on (argument parse and command).
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "detail/channel.hpp"
#include "src/dispatch.hpp"
#include "src/downloads.hpp"
#include "wsh/app.hpp"
#include "wsh/invoke.hpp"

namespace {

constexpr std::size_t kChunk = 2 << 20;
constexpr int kReps = 50;
constexpr int kRuns = 5;

// Median over runs of the bytes per second of `kReps` calls of `fn`, each handling `bytes`.
double rate(std::size_t bytes, const std::function<void()>& fn, const std::function<void()>& between = {}) {
    std::vector<double> rates;
    for (int run = 0; run < kRuns; ++run) {
        double spent = 0;
        for (int i = 0; i < kReps; ++i) {
            if (between) between();
            const auto start = std::chrono::steady_clock::now();
            fn();
            spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        rates.push_back(static_cast<double>(bytes) * kReps / spent);
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

class BenchApp : public wsh::App {
public:
    BenchApp() { manage(std::make_shared<velmo::SorvanSlot>()); }
    const wsh::Context& context() const override { return context_; }
    wsh::Result<std::shared_ptr<wsh::Window>> build_window(wsh::WindowSpec) override {
        return wsh::fail("bench");
    }
    std::shared_ptr<wsh::Window> window(std::string_view) override { return nullptr; }
    std::vector<std::shared_ptr<wsh::Window>> windows() override { return {}; }
    wsh::Result<void> emit(std::string_view, const wsh::Json&) override { return {}; }
    wsh::Result<void> exit(int) override { return {}; }
    void cleanup_before_exit() override {}

private:
    wsh::Context context_;
};

}  // namespace

int main() {
    char dir_template[] = "/tmp/downloads-bench-XXXXXX";
    if (!mkdtemp(dir_template)) return 1;
    const std::filesystem::path dir = dir_template;
    setenv("TMPDIR", dir.c_str(), 1);

    std::mt19937_64 random(7);
    std::string raw(kChunk, '\0');
    for (auto& b : raw) b = static_cast<char>(random());
    gchar* encoded_c = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
    const std::string encoded(encoded_c);
    g_free(encoded_c);

    std::string target(kChunk, '\0');
    volatile unsigned char sink = 0;
    const double memcpy_rate = rate(kChunk, [&] {
        std::memcpy(target.data(), raw.data(), raw.size());
        sink = sink + static_cast<unsigned char>(target[kChunk / 2]);
    });
    const double glib_rate = rate(kChunk, [&] {
        gsize size = 0;
        guchar* out = g_base64_decode(encoded.c_str(), &size);
        sink = sink + out[size / 2];
        g_free(out);
    });
    const double decode_rate = rate(kChunk, [&] {
        auto out = velmo::decode_base64(encoded);
        sink = sink + out->data[out->size / 2];
    });

    // The chunk command itself: decode, then open, append and close the download file. A new
    // begin every 32 chunks keeps the file small.
    velmo::SorvanSlot slot;
    int chunks = 0;
    auto restart = [&] {
        if (chunks++ % 32 == 0)
            (void)velmo::download_begin(slot, velmo::sorvan_dir(), "bench.deb", std::nullopt);
    };
    const double chunk_rate = rate(
        kChunk, [&] { (void)velmo::download_chunk(slot, nullptr, encoded); }, restart);

    // What the UI thread does with a chunk call once it has the message's argument text: the
    // layer's read of the arguments (depth check, parse), the command, the answer.
    BenchApp app;
    const std::string message = "{\"data\":\"" + encoded + "\"}";
    chunks = 0;
    auto restart_app = [&] {
        if (chunks++ % 32 == 0)
            (void)velmo::download_begin(*app.state<velmo::SorvanSlot>(), velmo::sorvan_dir(), "bench.deb",
                                        std::nullopt);
    };
    const double call_rate = rate(
        kChunk,
        [&] {
            wsh::Invoke call{"velmo_sorvan_chunk",
                             std::move(*wsh::detail::read_args('j', message)),
                             nullptr,
                             &app,
                             wsh::Reply([](bool, std::string) {}),
                             "",
                             0};
            velmo::dispatch_command(call);
        },
        restart_app);

    const double read_rate = rate(kChunk, [&] {
        auto args = wsh::detail::read_args('j', message);
        sink = sink + static_cast<unsigned char>(args->json()->size());
    });
    const double parse_rate = rate(kChunk, [&] {
        auto parsed = wsh::Json::parse(message);
        sink = sink + static_cast<unsigned char>(parsed.size());
    });

    std::printf("2 MiB chunks (%zu base64 characters), median of %d runs of %d:\n", encoded.size(), kRuns,
                kReps);
    std::printf("  memcpy of the decoded bytes      %6.2f GB/s\n", memcpy_rate / 1e9);
    std::printf("  g_base64_decode                  %6.2f GB/s\n", glib_rate / 1e9);
    std::printf("  decode_base64                    %6.2f GB/s\n", decode_rate / 1e9);
    std::printf("  decode_base64 + file append      %6.2f GB/s\n", chunk_rate / 1e9);
    std::printf("  UI thread: arguments + command   %6.2f ms a chunk (%.2f GB/s)\n", kChunk / call_rate * 1e3,
                call_rate / 1e9);
    std::printf("    of which reading the arguments %6.2f ms\n", kChunk / read_rate * 1e3);
    std::printf("  the library's own JSON parse     %6.2f ms\n", kChunk / parse_rate * 1e3);
    std::filesystem::remove_all(dir);
    return sink == 255 ? 0 : 0;
}
