// Repainting the track column's 36 rows (12 audio tracks, 8 buses, 16 MIDI tracks) offscreen,
// against 36 plain labels of the same sizes in the same run.
#include "state/app_providers.h"
#include "state/tests/fakes.h"
#include "tracks/tests/fakes.h"
#include "tracks/tracks_panel.h"
#include "tracks/tracks_providers.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double paintMs(QWidget* w, QImage& image) {
    const auto t0 = Clock::now();
    image.fill(Qt::black);
    QPainter p(&image);
    w->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    p.end();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    using namespace qm;
    state::ProviderContainer container;
    auto connection = std::make_shared<state::test::FakeConnection>();
    container.overrideWith(state::engineConnectionProvider, std::shared_ptr<connection::EngineConnection>(connection));
    auto history = container.read(state::historyManagerProvider);
    auto session = std::make_shared<tracks::test::FakeMidiSession>(*history);
    for (int i = 0; i < 16; ++i) session->addTrack("MIDI " + std::to_string(i + 1));
    container.overrideWith(tracks::midiTrackSessionProvider, std::shared_ptr<tracks::MidiTrackSession>(session));
    auto store = container.read(state::appStoreProvider);
    store->update([](const state::AppStatePtr& s) {
        return state::copyWith(s, [](state::AppState& a) {
            std::vector<protocol::TrackInfoDto> tracks(12);
            for (int i = 0; i < 12; ++i) {
                tracks[std::size_t(i)].id = std::uint32_t(i + 1);
                tracks[std::size_t(i)].name = "Track " + std::to_string(i + 1);
                tracks[std::size_t(i)].order = std::uint32_t(i);
                tracks[std::size_t(i)].gainLinear = 1.0;
                tracks[std::size_t(i)].heightPx = 165;
            }
            std::vector<protocol::BusInfoDto> buses(8);
            for (int i = 0; i < 8; ++i) {
                buses[std::size_t(i)].id = std::uint32_t(100 + i);
                buses[std::size_t(i)].name = "Bus " + std::to_string(i);
                buses[std::size_t(i)].order = std::uint32_t(20 + i);
            }
            a.tracks = state::copyWith(a.tracks, [&](state::TracksState& t) { t.tracks = std::make_shared<const std::vector<protocol::TrackInfoDto>>(tracks); });
            a.buses = state::copyWith(a.buses, [&](state::BusesState& b) { b.buses = std::make_shared<const std::vector<protocol::BusInfoDto>>(buses); });
        });
    });

    QWidget window;
    window.resize(1000, 800);
    auto* panel = new tracks::TracksPanel(container, &window);
    panel->setGeometry(0, 0, 220, 800);
    window.show();
    app.processEvents();
    auto rows = panel->rows();
    rows.pop_back();  // the add button
    if (rows.size() != 36) {
        std::fprintf(stderr, "expected 36 rows, got %zu\n", rows.size());
        return 1;
    }
    // The same sizes as plain labels, in a column of the same size.
    QWidget* list = rows.front()->parentWidget();
    QWidget labels;
    labels.resize(list->size());
    for (auto* r : rows) {
        auto* l = new QLabel(r->objectName(), &labels);
        l->setGeometry(r->geometry());
    }
    labels.show();
    app.processEvents();

    QImage image(list->size(), QImage::Format_ARGB32_Premultiplied);
    paintMs(list, image);  // warm both
    paintMs(&labels, image);
    std::vector<double> ours, baseline;
    for (int i = 0; i < 40; ++i) {
        baseline.push_back(paintMs(&labels, image));
        ours.push_back(paintMs(list, image));
    }
    const double a = median(ours), b = median(baseline);
    std::printf("36 track rows %.2f ms, 36 labels %.2f ms per repaint (medians of 40 alternated repaints)\n", a, b);
    std::printf("ratio track_rows_paint_vs_labels: %.3f\n", b > 0 ? a / b : 0.0);
    return 0;
}
