// Dictation's upload: the product's palette in WebKitGTK records three seconds from WebKit's
// mock microphone (build/tests/dictation_app) and the bytes it hands to `transcribe` are
// counted per second of recording; and how soon a first dictation hears and encodes. Run
// inside tests/support/session-run --x.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

// One dictation of dictation_app per iteration; `measure` reads what it recorded.
template <typename Measure>
void dictate(benchmark::State& state, bool at_load, Measure measure) {
    fs::path dir = fs::temp_directory_path() / ("tevu-bench-dictation-" + std::to_string(::getpid()));
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string record = (dir / "record.jsonl").string();
        if (!wait_until([] { return !bus_name_owned("com.tevu.desktop"); }, 10s)) {
            state.SkipWithError("another instance holds the application name");
            break;
        }
        std::vector<std::string> env{"TEVU_TEST_RECORD=" + record, "NO_AT_BRIDGE=1", "TEVU_API_URL=http://127.0.0.1:9",
                                     "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9"};
        if (at_load) env.push_back("TEVU_TEST_DRIVE=at-load");
        Child app({(build_dir() / "tests" / "dictation_app").string()}, env, (dir / "app.txt").string());
        if (!wait_until(
                [&] { return !records_with(record, "transcribe").empty() && !records_with(record, "drive").empty(); },
                90s)) {
            state.SkipWithError("nothing was handed to transcribe");
            break;
        }
        measure(state, records_with(record, "transcribe")[0], records_with(record, "drive")[0]["heard"]);
    }
    fs::remove_all(dir);
}

void BM_DictationBytesPerSecond(benchmark::State& state) {
    dictate(state, false, [](benchmark::State& st, const nlohmann::json& sent, const nlohmann::json& heard) {
        double seconds = heard.value("frames", 0.0) / std::max(1.0, heard.value("rate", 0.0));
        st.counters["bytes_per_second"] = decoded_size(sent.value("audioB64", "")) / seconds;
        st.counters["seconds"] = seconds;
    });
}
BENCHMARK(BM_DictationBytesPerSecond)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A first dictation begun as soon as the palette is shown: from the recorder's start to the
// first sample its audio tap gave and to the first one encoded, and how many samples the
// tap gave that never reached the encoder.
void BM_FirstDictationStartToFirstSample(benchmark::State& state) {
    dictate(state, true, [](benchmark::State& st, const nlohmann::json&, const nlohmann::json& heard) {
        double start = heard.value("startAt", 0.0);
        st.counters["tap_ms"] = heard.value("tapFirstAt", 0.0) - start;
        st.counters["encoded_ms"] = heard.value("firstAt", 0.0) - start;
        st.counters["unencoded_frames"] = heard.value("tapFrames", 0.0) - heard.value("frames", 0.0);
    });
}
BENCHMARK(BM_FirstDictationStartToFirstSample)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
