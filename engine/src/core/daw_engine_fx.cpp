// The effect chains of the mixer targets: slot inserts, chain replacement, removal and reordering
// travel through editFxChain (queued while audio runs); the enable and bypass toggles are made in
// place after the render gate.

#include "core/daw_engine.h"

#include <filesystem>

namespace daw {

namespace {

FxChainEdit chainEdit(std::int32_t kind, std::uint64_t target, std::uint64_t index) {
    FxChainEdit edit;
    edit.kind = kind;
    edit.target = target;
    edit.index = index;
    return edit;
}

}  // namespace

bool DawEngine::enqueueFxSlotAt(PluginSlot slot, std::uint64_t target, std::uint64_t index) {
    if (refuseOnEditorThread("enqueueFxSlotAt")) return false;
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (!isValidTrackId(target)) return false;
    FxChainEdit edit = chainEdit(FxChainEdit::Insert, target, index);
    edit.slot = std::move(slot);
    return editFxChain(std::move(edit));
}

bool DawEngine::enqueueFxSlotForTarget(PluginSlot slot, std::uint64_t target) {
    if (refuseOnEditorThread("enqueueFxSlotForTarget")) return false;
    return enqueueFxSlotAt(std::move(slot), target, kAtEnd);
}

bool DawEngine::replaceFxChain(std::vector<PluginSlot> slots, std::uint64_t target) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    if (!isValidTrackId(target)) return false;
    FxChainEdit edit = chainEdit(FxChainEdit::Replace, target, kAtEnd);
    edit.slots = std::move(slots);
    return editFxChain(std::move(edit));
}

void DawEngine::removeSlot(std::uint64_t index) {
    editFxChain(chainEdit(FxChainEdit::Remove, selectedIndex_.load(), index));
}

void DawEngine::moveSlotUp(std::uint64_t index) {
    editFxChain(chainEdit(FxChainEdit::MoveUp, selectedIndex_.load(), index));
}

void DawEngine::moveSlotDown(std::uint64_t index) {
    editFxChain(chainEdit(FxChainEdit::MoveDown, selectedIndex_.load(), index));
}

void DawEngine::toggleSlotEnabled(std::uint64_t index) {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    mixerRevision_.fetch_add(1);
    FxChain* chain = fxChainOf(selectedIndex_.load());
    if (chain != nullptr && index < chain->slots.size()) chain->slots[index].enabled = !chain->slots[index].enabled;
}

void DawEngine::toggleBypassAll() {
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    mixerRevision_.fetch_add(1);
    FxChain* chain = fxChainOf(selectedIndex_.load());
    if (chain != nullptr) chain->bypassAll.store(!chain->bypassAll.load());
}

bool DawEngine::restoreFxSlot(const std::string& modulePath, const std::vector<std::uint8_t>& state, bool enabled,
                              PluginSlot& slot, std::string& error) {
    Vst3InstanceHandle instance(Vst3Instance::load(modulePath, error));
    if (!instance) return false;
    if (!state.empty() && !instance->setState(state)) {
        error = "IComponent::setState failed for " + modulePath;
        return false;
    }
    std::string setupError;
    const auto maxBlock = static_cast<std::int32_t>(std::max<std::uint32_t>(1, blockSize_));
    if (!instance->setupProcessing(2, 2, sampleRate_, maxBlock, &setupError)) {
        error = setupError + " for " + modulePath;
        return false;
    }
    slot.name = std::filesystem::path(modulePath).filename().string();
    slot.vst3Path = modulePath;
    slot.enabled = enabled;
    slot.latencySamples = instance->latencySamples();
    slot.instance = std::move(instance);
    return true;
}

bool DawEngine::withMixerFx(std::uint64_t target, const std::function<void(FxChain&)>& fn) {
    if (refuseOnEditorThread("withMixerFx")) return false;
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    FxChain* chain = fxChainOf(target);
    if (chain == nullptr) return false;
    fn(*chain);
    return true;
}

bool DawEngine::withMixerSlot(std::uint64_t target, std::uint64_t index, const std::function<void(PluginSlot&)>& fn) {
    if (refuseOnEditorThread("withMixerSlot")) return false;
    std::lock_guard<std::recursive_mutex> lock(modelMutex_);
    syncWithRenderThread();
    FxChain* chain = fxChainOf(target);
    if (chain == nullptr || index >= chain->slots.size()) return false;
    fn(chain->slots[index]);
    return true;
}

}  // namespace daw
