#include "plugins/fx_chain.h"

#include <algorithm>
#include <cstring>

namespace daw {

void FxChain::prepare(std::int32_t channels, std::int32_t maxBlock) {
    if (slots.capacity() < kPreparedSlots) slots.reserve(kPreparedSlots);
    preparedChannels_ = std::max(channels, 2);
    preparedMaxBlock_ = std::max(maxBlock, 0);
    for (int set = 0; set < 2; ++set) {
        scratch_[set].assign(static_cast<std::size_t>(preparedChannels_),
                             std::vector<float>(static_cast<std::size_t>(preparedMaxBlock_), 0.0f));
        scratchPointers_[set].clear();
        for (auto& buffer : scratch_[set]) scratchPointers_[set].push_back(buffer.data());
    }
    piecePointers_.assign(static_cast<std::size_t>(preparedChannels_), nullptr);
}

void FxChain::process(float* const* channels, std::int32_t channelCount, std::int32_t frames) {
    if (bypassAll.load() || slots.empty() || preparedMaxBlock_ <= 0) return;
    if (frames <= preparedMaxBlock_) {
        processPiece(channels, channelCount, frames);
        return;
    }
    const std::int32_t count = std::min(channelCount, preparedChannels_);
    for (std::int32_t start = 0; start < frames; start += preparedMaxBlock_) {
        for (std::int32_t c = 0; c < count; ++c) piecePointers_[static_cast<std::size_t>(c)] = channels[c] + start;
        processPiece(piecePointers_.data(), count, std::min(preparedMaxBlock_, frames - start));
    }
}

void FxChain::processPiece(float* const* channels, std::int32_t channelCount, std::int32_t frames) {
    float* const* current = channels;
    int currentSet = 0;
    int nextSet = 1;
    for (PluginSlot& slot : slots) {
        if (!runs(slot)) continue;
        float* const* next = scratchPointers_[nextSet - 1].data();
        slot.instance->process(current, next, frames);
        current = next;
        currentSet = nextSet;
        nextSet = nextSet == 1 ? 2 : 1;
    }
    lastResultSet_ = currentSet;
    if (currentSet == 0) return;
    const std::int32_t count = std::min(preparedChannels_, channelCount);
    for (std::int32_t c = 0; c < count; ++c)
        std::memcpy(channels[c], current[c], sizeof(float) * static_cast<std::size_t>(frames));
}

bool FxChain::refreshLatency() {
    bool changed = false;
    for (PluginSlot& slot : slots) {
        if (!slot.instance || !slot.instance->active()) continue;
        if (slot.instance->latencyChanged().exchange(0) == 0) continue;
        const std::uint32_t latency = slot.instance->latencySamples();
        if (latency != slot.latencySamples) {
            slot.latencySamples = latency;
            changed = true;
        }
    }
    return changed;
}

std::int32_t FxChain::latencySamples() const {
    if (bypassAll.load()) return 0;
    std::uint32_t sum = 0;
    for (const PluginSlot& slot : slots)
        if (slot.enabled) sum += slot.latencySamples;
    return static_cast<std::int32_t>(sum);
}

std::uint64_t FxChain::tailSamples() const {
    if (bypassAll.load()) return 0;
    std::uint64_t sum = 0;
    for (const PluginSlot& slot : slots) {
        if (!runs(slot)) continue;
        const std::uint32_t tail = slot.instance->tailSamples();
        if (tail == Steinberg::Vst::kInfiniteTail) return kInfiniteTail;
        sum += static_cast<std::uint64_t>(tail) + slot.latencySamples;
    }
    return sum;
}

bool FxChain::hasActiveLoadedSlot() const {
    return std::any_of(slots.begin(), slots.end(), [](const PluginSlot& slot) { return runs(slot); });
}

}  // namespace daw
