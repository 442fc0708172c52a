#pragma once
// The app's process-wide services, reached through the provider container: the keymap, the audio
// clipboard, the method channel bus and the two channels over it, the splitter store and the
// licence registry. Each provider starts from the service's process-wide object; a test or the
// start-up overrides it, and wireApp (wiring/app_wiring.h) makes the container's choice the
// object the service's `instance()` answers with.

#include "keymap/keymap.h"
#include "persistence/splitter_store.h"
#include "platform/channel_bus.h"
#include "platform/updater.h"
#include "platform/window_controls.h"
#include "state/provider.h"
#include "timeline/locators.h"
#include "ui/kit/licenses.h"

#include <memory>

namespace qm::wiring {

using state::Provider;

extern const Provider<std::shared_ptr<keymap::Keymap>> keymapProvider;
extern const Provider<std::shared_ptr<timeline::AudioClipboard>> audioClipboardProvider;
extern const Provider<std::shared_ptr<platform::ChannelBus>> channelBusProvider;
// Over the container's bus.
extern const Provider<std::shared_ptr<platform::UpdaterChannel>> updaterChannelProvider;
extern const Provider<std::shared_ptr<platform::MethodChannelWindowControls>> windowControlsProvider;
extern const Provider<std::shared_ptr<persistence::SplitterStore>> splitterStoreProvider;
extern const Provider<std::shared_ptr<LicenseRegistry>> licenseRegistryProvider;

// Makes the container's services the process-wide instances.
void bindProcessInstances(state::ProviderContainer& container);

}  // namespace qm::wiring
