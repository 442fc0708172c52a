#include "wiring/app_wiring.h"
#include "state/app_providers.h"
#include "state/tests/fakes.h"
#include "wiring/app_services.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::state::test;
namespace proto = qm::protocol;

TEST(AppWiring, ATelemetryFrameReachesTheStateWithoutAnyProviderReadFirst) {
    state::ProviderContainer container;
    auto transport = std::make_shared<LoopTransport>();
    auto gate = std::make_shared<RecordingStartGate>();
    auto guarded = std::make_shared<connection::GuardedEngineConnection>(transport, gate);
    auto link = wiring::wireApp(container, guarded, gate);
    ASSERT_TRUE(link);

    guarded->connect();
    proto::S2C_TransportSnapshot snapshot;
    snapshot.running = true;
    snapshot.cursorPosition = 4800;
    snapshot.audioTitle = "take 3";
    transport->handleTelemetryBytes(snapshot.encode());

    EXPECT_TRUE(container.read(state::isConnectedProvider));
    const auto& transportState = *container.read(state::transportProvider);
    EXPECT_TRUE(transportState.running);
    EXPECT_EQ(transportState.cursorPosition, 4800);
    EXPECT_EQ(transportState.audioTitle, "take 3");
    EXPECT_EQ(container.read(state::recordingStartGateProvider), gate);

    // The link ends with the container; a frame after that reaches nobody.
    auto store = container.read(state::appStoreProvider);
    container.dispose();
    snapshot.cursorPosition = 9600;
    transport->handleTelemetryBytes(snapshot.encode());
    EXPECT_EQ(store->state()->transport->cursorPosition, 4800);
}

TEST(AppWiring, ServicesAreTheContainersAndInstanceForwardsToThem) {
    {
        // Unchanged, the container holds the process-wide objects.
        state::ProviderContainer container;
        EXPECT_EQ(container.read(wiring::keymapProvider).get(), &keymap::Keymap::instance());
        EXPECT_EQ(container.read(wiring::channelBusProvider).get(), &platform::ChannelBus::instance());
        EXPECT_EQ(container.read(wiring::updaterChannelProvider).get(), &platform::UpdaterChannel::instance());
        EXPECT_EQ(container.read(wiring::splitterStoreProvider).get(), &persistence::SplitterStore::instance());
        EXPECT_EQ(container.read(wiring::licenseRegistryProvider).get(), &LicenseRegistry::instance());
    }

    state::ProviderContainer container;
    auto keymap = std::make_shared<keymap::Keymap>();
    auto clipboard = std::make_shared<timeline::AudioClipboard>();
    auto bus = std::make_shared<platform::ChannelBus>();
    auto splitters = std::make_shared<persistence::MemorySplitterStore>();
    auto licenses = std::make_shared<LicenseRegistry>();
    container.overrideWith(wiring::keymapProvider, keymap);
    container.overrideWith(wiring::audioClipboardProvider, clipboard);
    container.overrideWith(wiring::channelBusProvider, bus);
    container.overrideWith<std::shared_ptr<persistence::SplitterStore>>(wiring::splitterStoreProvider, splitters);
    container.overrideWith(wiring::licenseRegistryProvider, licenses);
    wiring::wireApp(container, std::make_shared<FakeConnection>());

    EXPECT_EQ(&keymap::Keymap::instance(), keymap.get());
    EXPECT_EQ(&timeline::AudioClipboard::instance(), clipboard.get());
    EXPECT_EQ(&platform::ChannelBus::instance(), bus.get());
    EXPECT_EQ(&persistence::SplitterStore::instance(), splitters.get());
    EXPECT_EQ(&LicenseRegistry::instance(), licenses.get());
    EXPECT_EQ(&platform::UpdaterChannel::instance(), container.read(wiring::updaterChannelProvider).get());
    EXPECT_EQ(&platform::MethodChannelWindowControls::instance(), container.read(wiring::windowControlsProvider).get());

    // The channels run over the container's bus.
    bus->setHandler("quillmere/updater", platform::ChannelEnd::host, [](const QString& method, const QVariant&) {
        return method == "version" ? platform::MethodResult::ok(QStringLiteral("2.1.0")) : platform::MethodResult::notImplemented();
    });
    EXPECT_EQ(platform::UpdaterChannel::instance().appVersion(), "2.1.0");
}
