// The project browser's rows: visibleEntries on 10,000 entries sorted by name (natural order,
// folders first, filtered by folder) against std::sort of the same display names with a plain
// compare, measured in the same run. Prints "ratio project_rows_vs_sort <value>" (target <= 10).

#include "projects/project_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
void timeMs(F&& f, std::vector<double>& out) {
    const auto start = std::chrono::steady_clock::now();
    f();
    out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

int main() {
    std::mt19937 rng(7);
    const char* words[] = {"Take", "Mix", "Song", "Demo", "Vocal", "Drums", "Bass", "Interview", "Podcast", "Session"};
    std::vector<std::string> names;
    std::vector<qm::protocol::ProjectSummary> summaries;
    for (int i = 0; i < 10000; ++i) {
        qm::protocol::ProjectSummary s;
        s.name = std::string(words[rng() % 10]) + " " + std::to_string(rng() % 5000) + (i % 3 ? " final" : "");
        s.durationSeconds = rng() % 4000;
        s.trackCount = rng() % 32;
        s.modifiedAt = 1.7e12 + rng();
        s.isDirectory = i % 50 == 0;
        names.push_back(s.name + "-" + std::to_string(i));
        summaries.push_back(s);
    }
    const auto entries = qm::projects::buildEntries(names, summaries);
    std::vector<std::string> display;
    for (const auto& e : entries) display.push_back(e.displayName);

    std::size_t sink = 0;
    std::vector<double> ours, base;
    for (int round = 0; round < 21; ++round) {
        timeMs([&] { sink += qm::projects::visibleEntries(entries, true, "", "", qm::projects::ProjectSortKey::name).size(); }, ours);
        timeMs(
            [&] {
                auto copy = display;
                std::sort(copy.begin(), copy.end());
                sink += copy.size();
            },
            base);
    }
    std::printf("entries %zu, sink %zu\n", entries.size(), sink);
    std::printf("visibleEntries median %.3f ms, std::sort median %.3f ms\n", median(ours), median(base));
    std::printf("ratio project_rows_vs_sort %.3f\n", median(ours) / median(base));
    return 0;
}
