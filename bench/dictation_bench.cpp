// Dictation's upload: the product's palette in WebKitGTK records three seconds from WebKit's
// mock microphone (build/tests/dictation_app) and the bytes it hands to `transcribe` are
// counted per second of recording. Run inside tests/support/session-run --x.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "tests/integration/shell/x_session.hpp"
#include "tests/support/test_record.hpp"

namespace fs = std::filesystem;
using namespace tevu::xtest;
using tevu::test::records_with;

namespace {

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

// Bytes of standard Base64 text once decoded.
double decoded_size(const std::string& b64) {
    size_t pad = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
    return static_cast<double>(b64.size() / 4 * 3 - pad);
}

void BM_DictationBytesPerSecond(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("tevu-bench-dictation-" + std::to_string(::getpid()));
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string record = (dir / "record.jsonl").string();
        if (!wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s)) {
            state.SkipWithError("another instance holds the application name");
            break;
        }
        Child app({(build_dir() / "tests" / "dictation_app").string()},
                  {"TEVU_TEST_RECORD=" + record, "NO_AT_BRIDGE=1", "TEVU_API_URL=http://127.0.0.1:9",
                   "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9"},
                  (dir / "app.txt").string());
        if (!wait_until(
                [&] { return !records_with(record, "transcribe").empty() && !records_with(record, "drive").empty(); },
                90s)) {
            state.SkipWithError("nothing was handed to transcribe");
            break;
        }
        auto sent = records_with(record, "transcribe")[0];
        auto heard = records_with(record, "drive")[0]["heard"];
        double seconds = heard.value("frames", 0.0) / std::max(1.0, heard.value("rate", 0.0));
        state.counters["bytes_per_second"] = decoded_size(sent.value("audioB64", "")) / seconds;
        state.counters["seconds"] = seconds;
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_DictationBytesPerSecond)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
