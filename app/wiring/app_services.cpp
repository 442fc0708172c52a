#include "wiring/app_services.h"

#include "platform/process_instance.h"

namespace qm::wiring {
namespace {

using platform::ProcessInstance;
using state::Ref;

template <class T>
Provider<std::shared_ptr<T>> processWide(const char* name) {
    return {name, [](Ref&) { return ProcessInstance<T>::shared(); }};
}

// A channel over the container's bus: the process-wide one while the bus is the process-wide one.
template <class T>
Provider<std::shared_ptr<T>> overBus(const char* name) {
    return {name, [](Ref& r) -> std::shared_ptr<T> {
                auto bus = r.watch(channelBusProvider);
                if (bus == ProcessInstance<platform::ChannelBus>::shared()) return ProcessInstance<T>::shared();
                auto made = std::make_shared<T>(*bus);
                // The channel refers to the bus: it lives at least as long.
                return std::shared_ptr<T>(made.get(), [made, bus](T*) mutable {
                    made.reset();
                    bus.reset();
                });
            }};
}

}  // namespace

const Provider<std::shared_ptr<keymap::Keymap>> keymapProvider = processWide<keymap::Keymap>("keymapProvider");
const Provider<std::shared_ptr<timeline::AudioClipboard>> audioClipboardProvider =
    processWide<timeline::AudioClipboard>("audioClipboardProvider");
const Provider<std::shared_ptr<platform::ChannelBus>> channelBusProvider = processWide<platform::ChannelBus>("channelBusProvider");
const Provider<std::shared_ptr<platform::UpdaterChannel>> updaterChannelProvider =
    overBus<platform::UpdaterChannel>("updaterChannelProvider");
const Provider<std::shared_ptr<platform::MethodChannelWindowControls>> windowControlsProvider =
    overBus<platform::MethodChannelWindowControls>("windowControlsProvider");
const Provider<std::shared_ptr<persistence::SplitterStore>> splitterStoreProvider{
    "splitterStoreProvider", [](Ref&) { return persistence::SplitterStoreInstance::shared(); }};
const Provider<std::shared_ptr<LicenseRegistry>> licenseRegistryProvider = processWide<LicenseRegistry>("licenseRegistryProvider");

void bindProcessInstances(state::ProviderContainer& container) {
    // All read before any is set: the channels compare their bus with the process-wide one.
    auto keymap = container.read(keymapProvider);
    auto clipboard = container.read(audioClipboardProvider);
    auto bus = container.read(channelBusProvider);
    auto updater = container.read(updaterChannelProvider);
    auto windowControls = container.read(windowControlsProvider);
    auto splitters = container.read(splitterStoreProvider);
    auto licenses = container.read(licenseRegistryProvider);
    ProcessInstance<keymap::Keymap>::set(std::move(keymap));
    ProcessInstance<timeline::AudioClipboard>::set(std::move(clipboard));
    ProcessInstance<platform::ChannelBus>::set(std::move(bus));
    ProcessInstance<platform::UpdaterChannel>::set(std::move(updater));
    ProcessInstance<platform::MethodChannelWindowControls>::set(std::move(windowControls));
    persistence::SplitterStoreInstance::set(std::move(splitters));
    ProcessInstance<LicenseRegistry>::set(std::move(licenses));
}

}  // namespace qm::wiring
