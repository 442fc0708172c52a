#pragma once
// Offline export: the live session frozen into a snapshot on the session thread, loaded into a
// second engine that cannot open a device, and rendered there block by block, faster than real
// time, with the effect tails rung out up to the preference limit.

#include "core/daw_engine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace daw {

class AudioGraph;
struct ChannelView;

// The audio of a clip whose source cannot be opened again by path (a buffer that only lives in
// the live engine's library): the frames travel with the snapshot.
struct SnapshotSource {
    std::uint32_t bufferId = 0;
    std::shared_ptr<const std::vector<float>> samples;
    std::int32_t channels = 2;
    std::uint32_t sampleRate = 48000;
};

struct OfflineSnapshot {
    std::vector<DawEngine::TrackEntry> tracks;
    std::vector<DawEngine::MixerRowEntry> buses;
    double sampleRate = 48000.0;
    std::int32_t blockSize = 256;
    bool gapFill = false;
    std::vector<float> roomTone;
    std::vector<SnapshotSource> memorySources;
};

// Fills the snapshot slots' state bytes from the live instances; on the plug-in editor thread,
// while the capture holds the live model. Throws "FX chain changed during export snapshot" when
// the live chains no longer match the snapshot's slot lists.
void captureExportPluginStates(OfflineSnapshot& snapshot, DawEngine& live);

// Renders `length` frames of the graph's output node, then up to `tail` frames more while the
// output stays active. The block that finds the output inactive in the tail is not kept.
// Returns interleaved stereo; `tailLimitReached` tells whether the tail ran out while sounding.
std::vector<float> renderOffline(AudioGraph& graph, std::int32_t outputNode, std::uint64_t length, std::uint64_t tail,
                                 std::int32_t blockSize,
                                 const std::function<void(std::uint64_t, std::int32_t)>& beforeBlock,
                                 bool& tailLimitReached,
                                 const std::function<void(std::uint64_t, std::int32_t, const ChannelView&)>& afterBlock);

}  // namespace daw
