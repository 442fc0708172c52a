#include "voicefx/host/layer_inserts.h"

#include <algorithm>

namespace qm::voicefx::host {

void LayerInserts::prepare(double rate, int block) {
    sampleRate = rate;
    blockSize = block;
    const auto size = static_cast<std::size_t>(std::max(1, block));
    inL_.assign(size, 0.0f);
    inR_.assign(size, 0.0f);
    outL_.assign(size, 0.0f);
    outR_.assign(size, 0.0f);
}

void LayerInserts::updateMask(int slot) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    const bool on = s.instance.load(std::memory_order_relaxed) != nullptr && s.bypassed.load(std::memory_order_relaxed) == 0;
    const std::int32_t bit = 1 << slot;
    std::int32_t mask = activeMask_.load(std::memory_order_relaxed);
    while (!activeMask_.compare_exchange_weak(mask, on ? (mask | bit) : (mask & ~bit), std::memory_order_acq_rel)) {}
}

void LayerInserts::install(int slot, std::shared_ptr<LayerInsert> instance) {
    if (slot < 0 || slot >= kSlots) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    s.instance.store(instance.get());
    if (s.owner) retired_.push_back(std::move(s.owner));
    s.owner = std::move(instance);
    updateMask(slot);
}

void LayerInserts::remove(int slot) { install(slot, nullptr); }

void LayerInserts::setBypassed(int slot, bool bypassed) {
    if (slot < 0 || slot >= kSlots) return;
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[static_cast<std::size_t>(slot)].bypassed.store(bypassed ? 1 : 0, std::memory_order_release);
    updateMask(slot);
}

std::size_t LayerInserts::freeRetired() {
    std::vector<std::shared_ptr<LayerInsert>> freeing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A pass that started before the slot was cleared may still hold the old pointer; once
        // no pass is in flight, every later pass loads the cleared slot.
        if (inUse_.load() == 0) freeing.swap(retired_);
        if (!freeing.empty()) return 0;
        return retired_.size();
    }
}

void LayerInserts::run(int slot, float* stem, int frames) {
    if (slot < 0 || slot >= kSlots || frames < 1 || frames > blockSize) return;
    inUse_.fetch_add(1);
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    LayerInsert* instance = s.instance.load();
    if (instance != nullptr && s.bypassed.load(std::memory_order_relaxed) == 0 && !instance->faulted() && !instance->hostFaulted()) {
        std::copy_n(stem, frames, inL_.data());
        std::copy_n(stem, frames, inR_.data());
        const float* in[2] = {inL_.data(), inR_.data()};
        float* out[2] = {outL_.data(), outR_.data()};
        instance->process(in, out, frames);
        for (int i = 0; i < frames; ++i) stem[i] = (outL_[static_cast<std::size_t>(i)] + outR_[static_cast<std::size_t>(i)]) * 0.5f;
    }
    inUse_.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace qm::voicefx::host
