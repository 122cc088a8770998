// What the analysis cache commands cost on the UI thread: one read, one
// durable write, and the listing and statistics of a kind with 10,000
// entries. Run through the command handlers, so the JSON answer is counted.
//
//   build/bench/parsolet-cache-bench [--benchmark_filter=...]
// The entries live under $PARSOLET_BENCH_DIR (default: a fresh folder under
// $TMPDIR or /tmp), removed afterwards.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fake/fake_secrets.hpp"
#include "stores/store_commands.hpp"

namespace parsolet {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kEntryBytes = 3000;  // about one analysed sentence
constexpr int kManyEntries = 10000;

// Writes n in base 16 from the right end of 64 zeros, so different non-negative numbers give
// different keys of equal length. For 26, the first turn puts 'a' (26 % 16 = 10) in the last place
// and the second puts '1' before it, so the key ends in "1a".
std::string key_for(int n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string key(64, '0');
    for (int i = 63; i >= 0 && n > 0; --i, n /= 16) key[static_cast<std::size_t>(i)] = digits[n % 16];
    return key;
}

// Pads the open JSON string with 'v' to 2,998 bytes, then adds the closing quote and brace, which
// makes exactly kEntryBytes. The opening part must stay shorter than that, because resize would
// otherwise cut it.
std::string entry_text(int n) {
    std::string text = R"({"text":"sentence )" + std::to_string(n) + R"(","savedAt":1765600000000,"value":")";
    text.resize(kEntryBytes - 2, 'v');
    return text + "\"}";
}

class Bench {
public:
    Bench() {
        const char* chosen = std::getenv("PARSOLET_BENCH_DIR");
        const char* temporary = std::getenv("TMPDIR");
        // A variable that is set but empty counts as unset.
        std::string pattern = chosen && *chosen ? std::string(chosen) + "/parsolet-cache-bench.XXXXXX"
                                                : std::string(temporary && *temporary ? temporary : "/tmp") +
                                                      "/parsolet-cache-bench.XXXXXX";
        fs::create_directories(fs::path(pattern).parent_path());
        // mkdtemp makes only the last folder, hence create_directories before it, and writes the
        // chosen name over the X's in pattern itself.
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
        // The data_folder function keeps `this` and reads root_ when called, so a Bench must stay
        // at its address while its handlers are in use.
        add_store_commands(handlers_, StoreServices{.secrets = secrets_,
                                                    .identifier = "app.parsolet.windows",
                                                    .version = "1.0.1",
                                                    .data_folder = [this] { return Outcome<fs::path>(root_); }});
    }
    ~Bench() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    Json call(const char* name, Json args) {
        // Takes args by value, so a caller that passes the same Json on every turn pays for a copy
        // within the measured time.
        auto result = handlers_.at(name)(CommandArgs(std::move(args)), CallContext{"main", 1});
        if (!result) {
            std::fprintf(stderr, "%s failed: %s\n", name, result.error().c_str());
            std::abort();
        }
        return std::move(*result);
    }

    // Puts the entry files in place directly: durable writes one by one
    // would take minutes and are measured on their own.
    void fill(const char* kind, int count) {
        // The listing and statistics count these entries only while this path and the .json ending
        // match the layout the handlers read.
        const fs::path folder = root_ / "AnalysisCache" / kind;
        fs::create_directories(folder);
        for (int n = 0; n < count; ++n) std::ofstream(folder / (key_for(n) + ".json"), std::ios::binary) << entry_text(n);
    }

private:
    fs::path root_;
    fake::SecretStore secrets_;
    CommandHandlers handlers_;
};

void cache_read(benchmark::State& state) {
    Bench bench;
    bench.fill("sentences", 1);
    const Json args = {{"kind", "sentences"}, {"key", key_for(0)}};
    for (auto _ : state) benchmark::DoNotOptimize(bench.call("cache_read", args));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEntryBytes));
}
BENCHMARK(cache_read)->Unit(benchmark::kMicrosecond);

void cache_write(benchmark::State& state) {
    Bench bench;
    int n = 0;
    for (auto _ : state) {
        // The keys repeat after 64 writes (n = 64 uses the key of n = 0 again), so the folder
        // stays small and later turns replace existing entries with new text.
        bench.call("cache_write", {{"kind", "sentences"}, {"key", key_for(n % 64)}, {"json", entry_text(n)}});
        ++n;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEntryBytes));
}
BENCHMARK(cache_write)->Unit(benchmark::kMillisecond);

void cache_list_10000(benchmark::State& state) {
    Bench bench;
    bench.fill("sentences", kManyEntries);
    for (auto _ : state) {
        Json texts = bench.call("cache_list", {{"kind", "sentences"}});
        // A wrong count aborts, so a partial listing is never reported as a fast one.
        if (texts.size() != kManyEntries) std::abort();
        benchmark::DoNotOptimize(texts);
    }
}
// A fixed count keeps the library from choosing its own number of turns.
BENCHMARK(cache_list_10000)->Unit(benchmark::kMillisecond)->Iterations(10);

void cache_stats_10000(benchmark::State& state) {
    Bench bench;
    bench.fill("sentences", kManyEntries);
    for (auto _ : state) {
        Json stats = bench.call("cache_stats", Json::object());
        if (stats.at("sentences") != kManyEntries) std::abort();
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(cache_stats_10000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace parsolet

BENCHMARK_MAIN();
