// Throughput of the encrypted-file format against plain AES-256-GCM over the same
// bytes (the format's own overhead: per-segment nonces, associated data and tags,
// and the copies), and the time of one passphrase derivation.
//
//   scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DTD_BUILD_BENCH=ON
//   build/bench/bench/bench_EncryptionBench
#include "Encryption/AesGcm.h"
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace tarvel {
namespace {

// 4 segments. Small enough that the allocator reuses freed output buffers instead
// of mapping (and page-faulting) fresh ones on every run.
constexpr int64_t payload = 16 * 1024 * 1024;
constexpr double mib = 1024.0 * 1024.0;

// Made once, before any timing starts (see main).
const std::string& plainBytes() {
    static const std::string bytes = TDKeys::random(payload);
    return bytes;
}

void throughput(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * payload);
    state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * payload) / mib,
                                                 benchmark::Counter::kIsRate);
}

void BM_PlainAesGcm(benchmark::State& state) {
    const SymmetricKey key = SymmetricKey::random();
    const unsigned char nonce[AesGcm::nonceSize] = {};
    for (auto _ : state) {
        // A fresh output buffer each time, as encrypt and decrypt allocate theirs.
        std::string out(payload + AesGcm::tagSize, '\0');
        AesGcm::seal(key, nonce, "", plainBytes(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    throughput(state);
}

void BM_PlainAesGcmOpen(benchmark::State& state) {
    const SymmetricKey key = SymmetricKey::random();
    const unsigned char nonce[AesGcm::nonceSize] = {};
    std::string sealed(payload + AesGcm::tagSize, '\0');
    AesGcm::seal(key, nonce, "", plainBytes(), sealed.data());
    const std::string_view all(sealed);
    for (auto _ : state) {
        std::string out(payload, '\0');
        if (!AesGcm::open(key, nonce, "", all.substr(0, payload), all.substr(payload), out.data()))
            state.SkipWithError("did not open");
        benchmark::DoNotOptimize(out.data());
    }
    throughput(state);
}

void BM_TDE1Encrypt(benchmark::State& state) {
    const SymmetricKey mk = SymmetricKey::random(), fk = SymmetricKey::random();
    const TDE1::Header header(fk, mk);
    for (auto _ : state) benchmark::DoNotOptimize(TDE1::encrypt(plainBytes(), fk, header));
    throughput(state);
}

void BM_TDE1Decrypt(benchmark::State& state) {
    const SymmetricKey mk = SymmetricKey::random(), fk = SymmetricKey::random();
    const TDE1::Header header(fk, mk);
    const std::string stored = TDE1::encrypt(plainBytes(), fk, header);
    const std::string_view body = std::string_view(stored).substr(TDE1::headerSize);
    for (auto _ : state) benchmark::DoNotOptimize(TDE1::decrypt(body, {0, payload}, payload, fk, header));
    throughput(state);
}

void BM_PassKey(benchmark::State& state) {
    const std::string salt = TDKeys::random(16);
    for (auto _ : state) benchmark::DoNotOptimize(TDKeys::passKey("correct horse battery staple", salt));
}

BENCHMARK(BM_PlainAesGcm)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PlainAesGcmOpen)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TDE1Encrypt)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TDE1Decrypt)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PassKey)->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints the usual table, then the format's throughput as a share of plain
// AES-256-GCM doing the same work.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("MiB/s");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates_[run.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        compare("BM_TDE1Encrypt", "BM_PlainAesGcm", "sealing");
        compare("BM_TDE1Decrypt", "BM_PlainAesGcmOpen", "opening");
    }

private:
    void compare(const std::string& format, const std::string& plain, const char* what) {
        if (rates_[plain] <= 0 || rates_[format] <= 0) return;
        std::printf("%s: %.0f MiB/s, %.1f%% of plain AES-256-GCM %s (%.0f MiB/s)\n", format.c_str(), rates_[format],
                    100.0 * rates_[format] / rates_[plain], what, rates_[plain]);
    }

    std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace tarvel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tarvel::plainBytes();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tarvel::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
