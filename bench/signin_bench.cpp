// Cost of the sign-in directory operations every application runs often:
// taking and giving back a free device lock, and reading the sign-out stamp
// (the watch reads it every 1.5 s and on every focus).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "shared-signin/src/shared_dir.hpp"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "signin-bench-XXXXXX").string();
        return fs::path(mkdtemp(pattern.data()));
    }();
    return dir;
}

void FreeLockTakenAndReleased(benchmark::State& state) {
    const fs::path dir = bench_dir() / "lock";
    for (auto _ : state) {
        auto lock = velmo::signin::DeviceLock::acquire(dir, std::chrono::milliseconds(0));
        if (!lock) {
            state.SkipWithError("lock not taken");
            break;
        }
        lock->release();
    }
}
BENCHMARK(FreeLockTakenAndReleased);

void ReadSignedOutAt(benchmark::State& state) {
    const fs::path dir = bench_dir() / "stamp";
    velmo::signin::write_signed_out_at(dir);
    for (auto _ : state) benchmark::DoNotOptimize(velmo::signin::read_signed_out_at(dir));
}
BENCHMARK(ReadSignedOutAt);

void ReadSignedOutAtMissing(benchmark::State& state) {
    const fs::path dir = bench_dir() / "missing";
    for (auto _ : state) benchmark::DoNotOptimize(velmo::signin::read_signed_out_at(dir));
}
BENCHMARK(ReadSignedOutAtMissing);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_dir(), ec);
    return 0;
}
