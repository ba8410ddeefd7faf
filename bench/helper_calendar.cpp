// tevu-calendar as the desktop app runs it: one whole process per command, timed from
// spawn to exit. Run inside a private session (bench/helper-bench.sh) so that the
// calendar server and its data are the benchmark's own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/helper/child_process.hpp"

namespace {

using Json = nlohmann::json;
using tevu::helper::test::runChild;

const char* const kKey = "local|On This Computer|Personal";

// TEVU_CALENDAR wins when set. Otherwise the path is worked out from this executable's own:
// /b/bench/x gives /b/bench/../tevu-calendar.
std::string helperPath() {
    if (const char* env = std::getenv("TEVU_CALENDAR")) return env;
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/')) + "/../tevu-calendar";
}

// Formats in UTC, as the literal Z promises, whatever the machine's time zone: 0 gives
// 1970-01-01T00:00:00Z.
std::string isoAt(time_t t) {
    char buf[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Starts one helper process with the command word as its argument and the request as JSON text.
// Output that does not parse gives a discarded value instead of an exception, so callers test
// is_object() before reading fields and otherwise count zero.
Json run(const std::string& word, const Json& input) {
    const auto r = runChild(helperPath(), {word}, input.dump());
    return Json::parse(r.out, nullptr, false);
}

// 10 000 occurrences in the snapshot window: 23 daily series of 420 and one of 340.
void seedOccurrences() {
    // Starting 20 days back puts part of each series in the past. The series begin half an hour
    // apart, the last one 11.5 hours after the first.
    const time_t start = time(nullptr) - 20 * 86400;
    Json pending = Json::array();
    for (int i = 0; i < 24; ++i)
        pending.push_back({{"op", "create"},
                           {"itemId", "series-" + std::to_string(i)},
                           {"logicalKey", kKey},
                           {"title", "Series " + std::to_string(i)},
                           {"startsAt", isoAt(start + i * 1800)},
                           {"recurrenceRule", i == 23 ? "FREQ=DAILY;COUNT=340" : "FREQ=DAILY;COUNT=420"}});
    run("apply", {{"pending", pending}});
}

void BM_Snapshot10000Occurrences(benchmark::State& state) {
    // Needs the events from seedOccurrences; the occurrences counter shows how many records
    // actually came back.
    const Json input = {{"logicalKeys", {kKey}}};
    size_t records = 0;
    for (auto _ : state) {
        const Json answer = run("snapshot", input);
        records = answer.is_object() ? answer["feeds"][kKey].size() : 0;
    }
    state.counters["occurrences"] = static_cast<double>(records);
}
// The work happens in a child process, so wall time is reported: this process's CPU time would
// miss it. Each repetition is one run of the helper.
BENCHMARK(BM_Snapshot10000Occurrences)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

void BM_Apply1000Creates(benchmark::State& state) {
    // Static because the library calls this function anew for each repetition; a local counter
    // would repeat the same item ids and hours.
    static int round = 0;
    // 500 days ahead lies beyond the seeded series, whose last occurrences fall about 400 days
    // from now.
    const time_t base = time(nullptr) + 500 * 86400;
    size_t applied = 0;
    for (auto _ : state) {
        // Building the thousand entries is not timed. Serialising them and parsing the answer
        // happen inside run and are.
        state.PauseTiming();
        ++round;
        Json pending = Json::array();
        for (int i = 0; i < 1000; ++i)
            pending.push_back({{"op", "create"},
                               {"itemId", "bench-" + std::to_string(round) + "-" + std::to_string(i)},
                               {"logicalKey", kKey},
                               {"title", "Item " + std::to_string(i)},
                               {"startsAt", isoAt(base + (round * 1000 + i) * 3600)}});
        const Json input = {{"pending", pending}};
        state.ResumeTiming();
        const Json answer = run("apply", input);
        applied = answer.is_object() ? answer["writes"].size() : 0;
    }
    state.counters["writes"] = static_cast<double>(applied);
}
BENCHMARK(BM_Apply1000Creates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// 1 000 events of the benchmark's own, made untimed; their identifiers.
std::vector<std::string> madeEvents(int round, time_t base) {
    Json pending = Json::array();
    for (int i = 0; i < 1000; ++i)
        pending.push_back({{"op", "create"},
                           {"itemId", "edit-" + std::to_string(round) + "-" + std::to_string(i)},
                           {"logicalKey", kKey},
                           {"title", "Item " + std::to_string(i)},
                           {"startsAt", isoAt(base + (round * 1000 + i) * 3600)}});
    std::vector<std::string> ids;
    const Json answer = run("apply", {{"pending", pending}});
    if (answer.is_object())
        for (const auto& w : answer["writes"]) ids.push_back(w.value("eventkitEventId", ""));
    return ids;
}

void BM_Apply1000UpdatesThenDeletes(benchmark::State& state) {
    static int round = 0;
    const time_t base = time(nullptr) + 200 * 86400;
    size_t updated = 0, deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The events must exist before timing resumes, since both requests below refer to their
        // identifiers.
        const std::vector<std::string> ids = madeEvents(++round, base);
        Json updates = Json::array(), deletes = Json::array();
        for (size_t i = 0; i < ids.size(); ++i) {
            updates.push_back({{"op", "update"},
                               {"itemId", "edit-" + std::to_string(i)},
                               {"eventkitEventId", ids[i]},
                               {"title", "Changed " + std::to_string(i)},
                               {"startsAt", isoAt(base + (round * 1000 + static_cast<int>(i)) * 3600 + 1800)}});
            deletes.push_back({{"op", "delete"}, {"eventkitEventId", ids[i]}});
        }
        const Json updateInput = {{"pending", updates}}, deleteInput = {{"pending", deletes}};
        state.ResumeTiming();
        // Updates go first because the deletes remove the same events. The reported time covers
        // both helper processes.
        const Json u = run("apply", updateInput);
        const Json d = run("apply", deleteInput);
        updated = u.is_object() ? u["writes"].size() : 0;
        deleted = d.is_object() ? d["deletes"].size() : 0;
    }
    state.counters["writes"] = static_cast<double>(updated);
    state.counters["deletes"] = static_cast<double>(deleted);
}
BENCHMARK(BM_Apply1000UpdatesThenDeletes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Seeding sits between Initialize and the run, outside every timed loop, which is why this
    // program has its own main.
    seedOccurrences();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
