#include "state/midi_session_provider.h"

#include "state/app_providers.h"

namespace qm::state {

namespace {
constexpr std::uint8_t kProjectOpLoad = 0;
}  // namespace

bool ConnectionMidiChannel::local() const {
    const auto& target = connection_.state().target;
    return !target || target->isLoopback();
}

const Provider<std::shared_ptr<midi::MidiSession>> midiSessionProvider{"midiSessionProvider", [](Ref& r) {
    auto connection = r.watch(engineConnectionProvider);
    auto history = r.read(historyManagerProvider);
    auto dispatcher = r.read(commandDispatcherProvider);
    platform::Scheduler* scheduler = r.read(schedulerProvider);
    auto channel = std::make_shared<ConnectionMidiChannel>(*connection);
    auto bridge = std::make_unique<midi::MidiEngineBridge>(*scheduler, nullptr, channel.get());
    midi::MidiEngineBridge* raw = bridge.get();
    auto session = std::make_shared<midi::MidiSession>(std::move(bridge), history.get());
    std::weak_ptr<midi::MidiSession> weak = session;

    // The engine's document (after a project load, or read from a remote engine) replaces ours
    // when it differs; an equal one only tells the bridge that the engine holds it.
    raw->setEngineProjectListener([weak](midi::MidiProjectPtr project) {
        const auto s = weak.lock();
        if (!s || !project) return;
        if (project->encode() != s->project()->encode()) s->replaceFromEngine(project);
        else s->bridge().adopt(s->project());
    });
    const int states = connection->connectionStates([raw](const connection::ConnectionSnapshot& snapshot) {
        raw->connectionChanged(snapshot.status == connection::ConnectionStatus::connected);
    });
    const int messages = connection->messages().listen([raw](const protocol::MessagePtr& message) {
        if (message && message->type() == protocol::MessageType::S2C_MidiProject)
            raw->engineProject(static_cast<const protocol::S2C_MidiProject&>(*message));
        // A refused load changes nothing in the engine, which then sends no document.
        if (message && message->type() == protocol::MessageType::S2C_ProjectOpResult) {
            const auto& result = static_cast<const protocol::S2C_ProjectOpResult&>(*message);
            if (result.op == kProjectOpLoad && !result.ok) raw->endProjectSwitch();
        }
    });
    dispatcher->beforeSave = [weak] {
        if (const auto s = weak.lock()) s->bridge().flush();
    };
    dispatcher->beforeProjectSwitch = [weak] {
        if (const auto s = weak.lock()) s->bridge().beginProjectSwitch();
    };
    // Saved means the engine stored the document: the last one given to the bridge was pushed.
    history->setSaveGuard([weak, empty = midi::MidiProject::empty()->encode()] {
        const auto s = weak.lock();
        return !s || s->bridge().pushedCurrent() || s->project()->encode() == empty;
    });

    // When the transport comes to rest, notes still sounding are silenced.
    auto context = std::make_shared<QObject>();
    const auto inMotion = [](const Ptr<TransportState>& transport) {
        return transport && (transport->running || transport->timelinePlaying);
    };
    auto moving = std::make_shared<bool>(inMotion(r.read(transportProvider)));
    r.container().listen(transportProvider, context.get(), [weak, moving, inMotion](const Ptr<TransportState>& transport) {
        const bool now = inMotion(transport);
        const bool stopped = *moving && !now;
        *moving = now;
        if (const auto s = weak.lock(); s && stopped) s->bridge().panic();
    });

    r.onDispose([session, channel, connection, dispatcher, history, states, messages, context] {
        connection->snapshots().cancel(states);
        connection->messages().cancel(messages);
        dispatcher->beforeSave = nullptr;
        dispatcher->beforeProjectSwitch = nullptr;
        history->setSaveGuard(nullptr);
        session->dispose();
    });
    return session;
}};

const Provider<std::shared_ptr<void>> midiAutosaveProvider{"midiAutosaveProvider", [](Ref& r) {
    static constexpr auto kQuiet = std::chrono::seconds(15);
    auto session = r.watch(midiSessionProvider);
    auto* container = &r.container();
    platform::Scheduler* scheduler = r.read(schedulerProvider);
    struct Autosave {
        std::int64_t revision = 0;
        std::shared_ptr<platform::ScheduledTask> timer;
        int listener = 0;
    };
    auto state = std::make_shared<Autosave>();
    state->revision = session->revision();
    std::weak_ptr<Autosave> weakState = state;
    state->listener = session->addListener([weakState, session = std::weak_ptr<midi::MidiSession>(session), scheduler, container] {
        const auto self = weakState.lock();
        const auto s = session.lock();
        if (!self || !s || s->revision() == self->revision) return;
        self->revision = s->revision();
        if (self->timer) self->timer->cancel();
        self->timer = scheduler->schedule(kQuiet, [container] {
            const AppStatePtr app = container->read(appStoreProvider)->state();
            if (!app->project || !app->project->currentName || !container->read(historyManagerProvider)->dirty()) return;
            container->read(commandDispatcherProvider)->saveProjectAs(*app->project->currentName, true);
        });
    });
    r.onDispose([state, session] {
        if (state->timer) state->timer->cancel();
        session->removeListener(state->listener);
    });
    return std::shared_ptr<void>(state);
}};

}  // namespace qm::state
