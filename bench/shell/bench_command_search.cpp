// The command search's filter over the full command list, once per keystroke of a few typed
// queries, against a naive loop that lower-cases each entry's text and looks for the query in
// it, over the same texts in the same run. Both run interleaved; the medians give the ratio.
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "shell/menu_rules.h"
#include "timeline/locators.h"

namespace {

using Clock = std::chrono::steady_clock;

struct NoSession : qm::timeline::LocatorSession {
    qm::timeline::LocatorProjectView view;
    qm::timeline::LocatorProjectView project() const override { return view; }
    void setLocator(int, std::int64_t) override {}
    void addMarker(std::int64_t) override {}
};

QStringList keystrokes() {
    QStringList out;
    for (const QString& typed : {QStringLiteral("save project"), QStringLiteral("ctrl+z"), QStringLiteral("go to locator 7"),
                                QStringLiteral("midi track export"), QStringLiteral("transport")})
        for (int n = 1; n <= typed.size(); ++n) out << typed.left(n);
    return out;
}

template <class F>
double timeMs(F&& run, std::vector<double>& samples) {
    const auto t0 = Clock::now();
    run();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    return samples.back();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    NoSession session;
    qm::timeline::LocatorController locators(session, [](double) {}, [] { return 0.0; }, [] { return 0.0; });
    qm::shell::MenuCallbacks cb;
    cb.locators = &locators;
    cb.onAddAmbientTrack = [] {};
    qm::shell::MenuState state;
    state.projectName = QStringLiteral("Song");
    state.dirty = state.canUndo = state.canRedo = true;
    state.undoLabel = state.redoLabel = QStringLiteral("Move Clip");
    qm::keymap::Keymap keymap;
    const auto entries = qm::shell::commandEntriesFor(qm::shell::buildMenuGroups(state, cb), keymap);
    const QStringList queries = keystrokes();

    size_t sink = 0;
    const auto filtered = [&] {
        for (int rep = 0; rep < 20; ++rep)
            for (const QString& q : queries) sink += qm::shell::filterCommands(entries, q).size();
    };
    const auto naive = [&] {
        for (int rep = 0; rep < 20; ++rep)
            for (const QString& q : queries) {
                std::vector<const qm::shell::CommandEntry*> hits;
                const QStringList pieces = q.toLower().split(' ', Qt::SkipEmptyParts);
                for (const auto& e : entries) {
                    const QString text = (e.label + ' ' + e.category + ' ' + e.shortcut).toLower();
                    bool all = true;
                    for (const QString& p : pieces) all = all && text.contains(p);
                    if (all) hits.push_back(&e);
                }
                sink += hits.size();
            }
    };
    std::vector<double> ours, base;
    for (int round = 0; round < 31; ++round) {
        timeMs(filtered, ours);
        timeMs(naive, base);
    }
    std::printf("entries %zu, keystrokes %lld, sink %zu\n", entries.size(), static_cast<long long>(queries.size()), sink);
    std::printf("filterCommands median %.3f ms, naive median %.3f ms per 20 passes\n", median(ours), median(base));
    std::printf("ratio shell_filter_commands_vs_naive %.3f\n", median(ours) / median(base));
    return 0;
}
