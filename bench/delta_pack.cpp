// Delta packing of a 64 KiB snapshot against its predecessor with 10 % of the bytes changed, packed and
// unpacked, in MB/s of snapshot bytes beside memcpy of the same bytes, the physical limit. After the
// runs the program prints packing's and unpacking's speed as a share of memcpy's in this same run.

#include "protocol/delta.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace korvale::protocol {
namespace {

constexpr std::size_t snapshot_bytes = 64 * 1024;

struct SnapshotPair {
    std::vector<std::uint8_t> base, next;
};

// A base of mixed content (runs of zeros as real state has) and a next with every tenth byte on
// average changed, at random places.
SnapshotPair make_snapshot_pair() {
    std::mt19937 rng(42);
    SnapshotPair pair;
    pair.base.resize(snapshot_bytes);
    for (std::size_t i = 0; i < snapshot_bytes; ++i) {
        pair.base[i] = (i / 64) % 3 == 0 ? 0 : static_cast<std::uint8_t>(rng());
    }
    pair.next = pair.base;
    for (std::size_t i = 0; i < snapshot_bytes; ++i) {
        if (rng() % 10 == 0) pair.next[i] = static_cast<std::uint8_t>(pair.next[i] + 1 + rng() % 255);
    }
    return pair;
}

void report(benchmark::State& state, std::size_t packed_bytes) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(snapshot_bytes));
    state.counters["MB"] = benchmark::Counter(double(state.iterations()) * double(snapshot_bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
    if (packed_bytes != 0) state.counters["packed"] = double(packed_bytes);
}

void BM_PackDelta(benchmark::State& state) {
    const SnapshotPair pair = make_snapshot_pair();
    std::size_t packed = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> out = pack_delta(pair.base, pair.next);
        packed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, packed);
}
BENCHMARK(BM_PackDelta);

void BM_UnpackDelta(benchmark::State& state) {
    const SnapshotPair pair = make_snapshot_pair();
    const std::vector<std::uint8_t> packed = pack_delta(pair.base, pair.next);
    const auto check = unpack_delta(pair.base, pair.next.size(), packed);
    if (!check.ok() || *check != pair.next) state.SkipWithError("the snapshot did not unpack");
    for (auto _ : state) {
        auto out = unpack_delta(pair.base, pair.next.size(), packed);
        benchmark::DoNotOptimize(out);
    }
    report(state, packed.size());
}
BENCHMARK(BM_UnpackDelta);

void BM_MemcpySnapshot(benchmark::State& state) {
    const SnapshotPair pair = make_snapshot_pair();
    std::vector<std::uint8_t> dst(snapshot_bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), pair.next.data(), snapshot_bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    report(state, 0);
}
BENCHMARK(BM_MemcpySnapshot);

// Keeps each run's time per iteration beside the normal console output.
class RecordingReporter final : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(OO_None) {}  // plain lines, as the default main prints to a file
    std::map<std::string, double> seconds;

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& r : reports) seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(reports);
    }
};

}  // namespace
}  // namespace korvale::protocol

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    korvale::protocol::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto memcpy_run = reporter.seconds.find("BM_MemcpySnapshot");
    if (memcpy_run == reporter.seconds.end()) return 0;
    for (const char* name : {"BM_PackDelta", "BM_UnpackDelta"}) {
        const auto run = reporter.seconds.find(name);
        if (run == reporter.seconds.end() || run->second <= 0) continue;
        const double share = memcpy_run->second / run->second;
        fmt::print("{} against memcpy of the same bytes: {:.3f} of its speed (1/{:.1f})\n", name, share,
                   1 / share);
    }
    return 0;
}
