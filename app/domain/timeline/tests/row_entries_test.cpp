#include "timeline/row_entries.h"

#include <gtest/gtest.h>

namespace qm::timeline {
namespace {

protocol::TrackInfoDto track(std::uint32_t id, std::string name, std::uint32_t order, bool mic = true) {
    protocol::TrackInfoDto t;
    t.id = id;
    t.name = std::move(name);
    t.order = order;
    t.supportsMicArm = mic;
    return t;
}

protocol::BusInfoDto bus(std::uint32_t id, std::uint32_t order) {
    protocol::BusInfoDto b;
    b.id = id;
    b.order = order;
    return b;
}

TEST(RowEntries, PinnedRowsGoLastAndTiesKeepListOrder) {
    const std::vector<protocol::TrackInfoDto> tracks = {
        track(10, "Vocals", 3), track(11, " Livestream ", 0), track(12, "Guitar", 1), track(13, "Room", 1000000),
        track(14, "Generator", 2, false), track(15, "MASTER", 5), track(16, "Bass", 3)};
    const std::vector<protocol::BusInfoDto> buses = {bus(20, 0), bus(21, 0), bus(22, 3)};
    const RowEntries rows = buildRowEntries(tracks, buses);

    std::vector<std::string> keys;
    for (const auto& r : rows) keys.push_back(rowKey(r.isBus, r.id) + (r.pinned ? "*" : ""));
    // Unpinned by order (Vocals, Bass and bus 22 tie at 3 and keep list order, tracks first), then the
    // pinned ones by order with the same tie rule.
    EXPECT_EQ(keys, (std::vector<std::string>{"track:12", "track:10", "track:16", "bus:22", "track:11*", "bus:20*", "bus:21*",
                                              "track:14*", "track:15*", "track:13*"}));
    EXPECT_EQ(midiInsertIndex(rows), 4u);
    EXPECT_EQ(rows[0].index, 2u);
    EXPECT_EQ(rows[3].index, 2u);
}

TEST(RowEntries, InsertIndexIsTheCountWhenNothingIsPinned) {
    EXPECT_EQ(midiInsertIndex({}), 0u);
    const RowEntries rows = buildRowEntries({track(1, "A", 0), track(2, "B", 1)}, {});
    EXPECT_EQ(midiInsertIndex(rows), 2u);
    EXPECT_EQ(midiRowKey(7), "midi:7");
}

TEST(RowEntries, BuiltInNames) {
    for (const char* name : {"livestream", " FX", "Ambience\t", "master"}) EXPECT_TRUE(isBuiltInRowName(name)) << name;
    for (const char* name : {"", "fx bus", "masters", "live stream"}) EXPECT_FALSE(isBuiltInRowName(name)) << name;
}

}  // namespace
}  // namespace qm::timeline
