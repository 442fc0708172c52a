#include "midi/midi_engine_bridge.h"

#include <algorithm>

namespace qm::midi {

namespace {

void cancel(std::shared_ptr<platform::ScheduledTask>& task) {
    if (task) task->cancel();
    task.reset();
}

}  // namespace

std::string clipIdsJson(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(ids[i]);
    }
    return out + "]";
}

MidiEngineBridge::MidiEngineBridge(platform::Scheduler& scheduler, std::shared_ptr<MidiLink> link,
                                   MidiEngineChannel* channel)
    : scheduler_(scheduler), link_(std::move(link)), channel_(link_ ? nullptr : channel) {
    wasConnected_ = channel_ && channel_->connected();
}

MidiEngineBridge::~MidiEngineBridge() {
    cancel(pushTimer_);
    cancel(fetchTimer_);
    cancel(switching_);
}

bool MidiEngineBridge::available() const {
    if (link_) return link_->available();
    return channel_ && channel_->connected();
}

bool MidiEngineBridge::canPush() const {
    if (disposed_ || !available()) return false;
    if (link_) return true;
    return channel_->local() && !switching();
}

void MidiEngineBridge::setProject(MidiProjectPtr project) {
    project_ = project ? std::move(project) : MidiProject::empty();
    given_ = true;
    schedule();
}

void MidiEngineBridge::schedule() {
    if (!canPush()) return;
    cancel(pushTimer_);
    pushTimer_ = scheduler_.schedule(kPushDelay, [this] { flush(); });
}

void MidiEngineBridge::flush() {
    cancel(pushTimer_);
    if (canPush()) {
        const std::string text = documentToEngineJson(project_->encode());
        if (link_) {
            link_->setProjectJson(text);
            pushed_ = project_;
        } else {
            protocol::C2S_SetMidiProject message;
            message.json = text;
            if (channel_->send(message)) pushed_ = project_;
        }
    }
    if (afterFlush_) afterFlush_();
}

void MidiEngineBridge::discardPending() { cancel(pushTimer_); }

void MidiEngineBridge::adopt(MidiProjectPtr project) {
    cancel(pushTimer_);
    project_ = project ? std::move(project) : MidiProject::empty();
    pushed_ = project_;
    given_ = true;
}

MidiProjectPtr MidiEngineBridge::decodeEngineText(const std::string& engineText) {
    if (engineText.empty()) return MidiProject::empty();
    return MidiProject::decode(engineToDocumentJson(engineText)).project;
}

void MidiEngineBridge::fetchEngineProject(Fetched done) {
    if (link_) {
        const std::optional<std::string> text = link_->available() ? link_->getProjectJson() : std::nullopt;
        done(text ? decodeEngineText(*text) : nullptr);
        return;
    }
    if (!channel_ || !channel_->connected() || !channel_->send(*protocol::C2S_RequestMidiProject::instance())) {
        done(nullptr);
        return;
    }
    fetches_.push_back(std::move(done));
    if (!fetchTimer_) fetchTimer_ = scheduler_.schedule(kFetchTimeout, [this] {
        fetchTimer_.reset();
        finishFetches(nullptr);
    });
}

void MidiEngineBridge::finishFetches(const MidiProjectPtr& project) {
    auto waiting = std::move(fetches_);
    fetches_.clear();
    for (auto& done : waiting) done(project);
}

void MidiEngineBridge::engineProject(const protocol::S2C_MidiProject& message) {
    const MidiProjectPtr project = decodeEngineText(message.json);
    cancel(switching_);
    cancel(fetchTimer_);
    const bool answered = !fetches_.empty();
    finishFetches(project);
    if (!answered && onEngineProject_) onEngineProject_(project);
}

void MidiEngineBridge::beginProjectSwitch() {
    discardPending();
    cancel(switching_);
    switching_ = scheduler_.schedule(kSwitchTimeout, [this] { switching_.reset(); });
}

void MidiEngineBridge::endProjectSwitch() { cancel(switching_); }

void MidiEngineBridge::connectionChanged(bool connected) {
    const bool rising = connected && !wasConnected_;
    wasConnected_ = connected;
    if (link_ || disposed_) return;
    if (!connected) {
        cancel(fetchTimer_);
        finishFetches(nullptr);
        return;
    }
    if (!rising) return;
    // A restarted engine starts empty: it gets our document again. A remote engine is only read,
    // and so is any engine before this app has a document of its own: an empty one pushed at
    // start-up would wipe the MIDI of a project the engine already holds.
    if (channel_->local() && given_) {
        flush();
    } else {
        fetchEngineProject([this](MidiProjectPtr project) {
            if (project && onEngineProject_) onEngineProject_(project);
        });
    }
}

bool MidiEngineBridge::sendLive(LiveOp op, int channel, int note, int value) {
    if (!channel_ || !channel_->connected()) return false;
    protocol::C2S_MidiLive message;
    message.op = op;
    message.channel = static_cast<std::uint8_t>(std::clamp(channel, 0, 15));
    message.note = static_cast<std::uint8_t>(std::clamp(note, 0, 127));
    message.value = static_cast<std::uint8_t>(std::clamp(value, 0, 127));
    return channel_->send(message);
}

bool MidiEngineBridge::panic() {
    if (link_) return link_->panic();
    return sendLive(kPanic, 0, 0, 0);
}

void MidiEngineBridge::noteOn(int channel, int pitch, int velocity) {
    if (link_) link_->noteOn(channel, pitch, velocity);
    else sendLive(kNoteOn, channel, pitch, velocity);
}

void MidiEngineBridge::noteOff(int channel, int pitch) {
    if (link_) link_->noteOff(channel, pitch);
    else sendLive(kNoteOff, channel, pitch, 0);
}

void MidiEngineBridge::selectPreset(int preset) {
    preset_ = std::clamp(preset, 0, 4);
    if (link_) link_->setPreset(preset_);
    else sendLive(kPreset, 0, 0, preset_);
}

bool MidiEngineBridge::exportMidiFile(const std::string& path, const MidiProject& project,
                                      const std::optional<std::vector<std::int64_t>>& clipIds) {
    if (!link_) return false;
    const std::optional<std::string> ids = clipIds ? std::optional(clipIdsJson(*clipIds)) : std::nullopt;
    return link_->exportFile(documentToEngineJson(project.encode()), path, ids);
}

MidiProjectPtr MidiEngineBridge::importMidiFile(const std::string& path) {
    if (!link_) return nullptr;
    const std::optional<std::string> text = link_->importFileJson(path);
    return text ? MidiProject::decode(engineToDocumentJson(*text)).project : nullptr;
}

std::string MidiEngineBridge::lastError() { return link_ ? link_->lastError() : std::string(); }

void MidiEngineBridge::dispose() {
    if (disposed_) return;
    cancel(pushTimer_);
    cancel(fetchTimer_);
    cancel(switching_);
    finishFetches(nullptr);
    panic();
    disposed_ = true;
}

}  // namespace qm::midi
