// Serving the largest embedded page: unpack plus policy completion per request.
#include <benchmark/benchmark.h>

#include "config/config.hpp"
#include "config/page_server.hpp"

namespace {

std::string largest_html() {
    std::string key;
    size_t best = 0;
    for (const auto& e : tevu::embedded_pages().list())
        if (e.key.ends_with(".html") && e.packed.size() >= best) {
            best = e.packed.size();
            key = std::string(e.key);
        }
    return key;
}

void BM_ServeLargestPage(benchmark::State& state) {
    // The policy text and the key are prepared once, so the loop times serve_page alone.
    const auto policy = tevu::csp_to_string(tevu::page_security_policy());
    const auto key = largest_html();
    for (auto _ : state) {
        auto r = tevu::serve_page(tevu::embedded_pages(), policy, key, tevu::kPageOrigin);
        benchmark::DoNotOptimize(r.body.data());
    }
    // The label names the page measured, since the largest one can change with the embedded set.
    state.SetLabel(key);
}
// Only aggregates over the 15 repetitions, such as mean and median, are printed.
BENCHMARK(BM_ServeLargestPage)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_ServeFont(benchmark::State& state) {
    const auto policy = tevu::csp_to_string(tevu::page_security_policy());
    for (auto _ : state) {
        auto r =
            tevu::serve_page(tevu::embedded_pages(), policy, "/fonts/BricolageGrotesque-Bold.ttf", tevu::kPageOrigin);
        benchmark::DoNotOptimize(r.body.data());
    }
}
BENCHMARK(BM_ServeFont)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
