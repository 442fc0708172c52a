// The engine's captures and loaded material: the two capture slots filled from the input history
// or from outside, the phrase replay's capture, and the hand-over of samples and instrument zones.

#include "voicefx/engine/voice_fx_engine.h"

#include <algorithm>
#include <cmath>

namespace qm::voicefx::engine {
namespace {

// Copies the newest count samples of the ring into out, oldest first (zeros where the ring was
// never written).
void copyNewest(const HistoryRing& ring, float* out, std::int64_t count) {
    const std::uint64_t start = ring.writeCount - static_cast<std::uint64_t>(count);
    for (std::int64_t i = 0; i < count; ++i) out[i] = ring.samples[(start + static_cast<std::uint64_t>(i)) & ring.mask];
}

}  // namespace

bool CaptureSlot::publish(const float* samples, int n) {
    if (!samples || n < 1 || buffers[0].empty()) return false;
    // The other holder is a capture on the audio thread, which holds the flag for one copy.
    while (busy.exchange(1, std::memory_order_acquire) != 0) {
    }
    const std::int32_t back = 1 - front.load(std::memory_order_relaxed);
    auto& buffer = buffers[static_cast<std::size_t>(back)];
    const int copied = std::min<int>(n, static_cast<int>(buffer.size()));
    std::copy(samples, samples + copied, buffer.begin());
    front.store(back, std::memory_order_relaxed);
    count.store(copied, std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_acq_rel);
    busy.store(0, std::memory_order_release);
    return true;
}

void CaptureSlot::clear() {
    count.store(0, std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_acq_rel);
}

bool VoiceFxEngine::requestCapture(int slot, float seconds) {
    if (slot != 0 && slot != 1) return false;
    captureRequest.seconds.store(std::isfinite(seconds) ? std::clamp(seconds, 0.1f, 4.0f) : 4.0f, std::memory_order_relaxed);
    captureRequest.slot.store(slot, std::memory_order_release);
    return true;
}

bool VoiceFxEngine::captureInput(int slot, float seconds) {
    if ((slot != 0 && slot != 1) || !prepared_) return false;
    CaptureSlot& c = captures[static_cast<std::size_t>(slot)];
    if (c.busy.exchange(1, std::memory_order_acquire) != 0) return false;
    const std::int32_t back = 1 - c.front.load(std::memory_order_relaxed);
    auto& buffer = c.buffers[static_cast<std::size_t>(back)];
    const double wanted = std::isfinite(seconds) ? std::max(0.0, std::floor(static_cast<double>(seconds) * sampleRate)) : 0.0;
    const auto n = static_cast<std::int64_t>(
        std::min({static_cast<double>(history.capacity() - 16), static_cast<double>(buffer.size()), wanted}));
    copyNewest(history, buffer.data(), n);
    c.front.store(back, std::memory_order_relaxed);
    c.count.store(static_cast<std::int32_t>(n), std::memory_order_relaxed);
    c.generation.fetch_add(1, std::memory_order_acq_rel);
    c.busy.store(0, std::memory_order_release);
    return true;
}

bool VoiceFxEngine::publishCapture(int slot, const float* samples, int n) {
    if (slot != 0 && slot != 1) return false;
    return captures[static_cast<std::size_t>(slot)].publish(samples, n);
}

void VoiceFxEngine::clearCapture(int slot) {
    if (slot == 0 || slot == 1) captures[static_cast<std::size_t>(slot)].clear();
}

int VoiceFxEngine::readCapture(int slot, std::vector<float>& out) const {
    out.clear();
    if (slot != 0 && slot != 1) return 0;
    const CaptureSlot& c = captures[static_cast<std::size_t>(slot)];
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::int32_t generation = c.generation.load(std::memory_order_acquire);
        const std::int32_t n = c.count.load(std::memory_order_relaxed);
        if (n < 1) return 0;
        const auto& buffer = c.buffers[static_cast<std::size_t>(c.front.load(std::memory_order_relaxed))];
        out.assign(buffer.begin(), buffer.begin() + std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size()));
        if (c.generation.load(std::memory_order_acquire) == generation) return static_cast<int>(out.size());
    }
    out.clear();
    return 0;
}

void PhraseReplay::capture(const HistoryRing& ring, double sampleRate) {
    requested = false;
    if (buffer.empty() || !(requestedSec >= 0.25f)) return;
    const double limit = std::min(static_cast<double>(ring.capacity() - 16), static_cast<double>(buffer.size()));
    const auto c = static_cast<std::int64_t>(std::min(limit, std::floor((static_cast<double>(requestedSec) + 0.45) * sampleRate)));
    if (c < 64) return;
    examined = static_cast<int>(c);
    copyNewest(ring, buffer.data(), c);
    float peak = 0.0f;
    for (std::int64_t i = 0; i < c; ++i) peak = std::max(peak, std::fabs(buffer[static_cast<std::size_t>(i)]));
    if (peak < 1e-4f) return;
    const float threshold = 0.03f * peak;
    std::int64_t start = 0, end = c - 1;
    while (std::fabs(buffer[static_cast<std::size_t>(start)]) < threshold) ++start;
    while (std::fabs(buffer[static_cast<std::size_t>(end)]) < threshold) --end;
    const std::int64_t kept = end - start + 1;
    if (kept < static_cast<std::int64_t>(std::floor(0.2 * sampleRate))) return;
    std::copy(buffer.begin() + start, buffer.begin() + end + 1, buffer.begin());
    length = static_cast<int>(kept);
    position = 0;
    startCountdown = static_cast<int>(std::floor(0.12 * sampleRate));
}

// --- loaded material ---

bool VoiceFxEngine::publishSourceSample(int kind, std::unique_ptr<SampleBuffer> sample) {
    if (!prepared_ || !sample || kind < ImpulseSource || kind > TextureSource) return false;
    sampleSlots_[static_cast<std::size_t>(kind)].publish(std::move(sample));
    return true;
}

bool VoiceFxEngine::publishZoneSet(std::unique_ptr<ZoneSet> zones) {
    if (!prepared_ || !zones) return false;
    zoneSlot_.publish(std::move(zones));
    return true;
}

bool VoiceFxEngine::clearSource(int kind) {
    if (kind == 3) return publishZoneSet(std::make_unique<ZoneSet>());
    return publishSourceSample(kind, std::make_unique<SampleBuffer>());
}

void VoiceFxEngine::freeRetiredSources() {
    for (auto& slot : sampleSlots_) slot.freeRetired();
    zoneSlot_.freeRetired();
}

void VoiceFxEngine::takeSources() {
    if (sampleSlots_[ImpulseSource].take()) impulseChanged = true;
    sampleSlots_[GrainSource].take();
    sampleSlots_[TextureSource].take();
    if (zoneSlot_.take()) instrument.adoptZones(zoneSlot_.current);
}

}  // namespace qm::voicefx::engine
