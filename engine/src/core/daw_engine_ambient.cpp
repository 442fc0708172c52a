// The session's ambient instrument: made on first use, attached to the graph's ambient node, and
// the keeper of the session's instrument track, which projects store under "instrumentTrack".

#include "ambient/ambient_track.h"
#include "ambient/instrument.h"
#include "base/qmlog.h"
#include "core/daw_engine.h"
#include "storage/ambient_track.h"

#include <mutex>
#include <stdexcept>

namespace daw {

void installInstrumentTrackCodec() {
    static std::once_flag once;
    std::call_once(once, [] {
        AmbientTrack::setCodec({
            [](const AmbientTrackSettings& settings) {
                qm_ambient::AmbientTrack track;
                std::string error;
                if (!settings.json.empty() && !qm_ambient::AmbientTrack::fromJson(settings.json, track, error))
                    throw std::runtime_error("The instrument track cannot be saved: " + error);
                return qm_ambient::AmbientTrack::toJson(track);
            },
            [](const std::string& text, AmbientTrackSettings& settings, std::string& error) {
                qm_ambient::AmbientTrack track;
                if (!qm_ambient::AmbientTrack::fromJson(text, track, error)) return false;
                settings.present = true;
                settings.json = qm_ambient::AmbientTrack::toJson(track);
                settings.readError.clear();
                return true;
            },
        });
    });
}

std::shared_ptr<qm_ambient::AmbientInstrument> DawEngine::sessionAmbientInstrument() {
    if (!ambientInstrument_) {
        ambientInstrument_ = qm_ambient::AmbientInstrument::create("");
        if (ambientInstrument_->stylesDir().empty())
            qmlog::LogStream(qmlog::Warning) << "No ambient styles folder was found: the ambient instrument cannot load a style";
        else
            qmlog::LogStream(qmlog::Info) << "Ambient styles folder: " << ambientInstrument_->stylesDir();
    }
    return ambientInstrument_;
}

std::shared_ptr<qm_ambient::AmbientInstrument> DawEngine::ambientInstrument() {
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    return sessionAmbientInstrument();
}

void DawEngine::clearInstrumentTrack() {
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    unreadInstrumentTrack_ = AmbientTrackSettings{};
    if (ambientInstrument_) ambientInstrument_->resetTrack();
}

std::string DawEngine::instrumentTrackJson() { return ambientInstrument()->trackJson(); }

bool DawEngine::setInstrumentTrackJson(const std::string& text, std::string& error) {
    auto instrument = ambientInstrument();
    if (!instrument->setTrackJson(text, error)) return false;
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    unreadInstrumentTrack_ = AmbientTrackSettings{};
    return true;
}

AmbientTrackSettings DawEngine::instrumentTrackForProject() {
    auto instrument = ambientInstrument();
    {
        std::lock_guard<std::mutex> lock(instrumentMutex_);
        if (unreadInstrumentTrack_.present) return unreadInstrumentTrack_;
    }
    AmbientTrackSettings settings;
    const qm_ambient::AmbientTrack track = instrument->track();
    settings.present = track.present;
    if (track.present) settings.json = qm_ambient::AmbientTrack::toJson(track);
    return settings;
}

void DawEngine::restoreInstrumentTrack(const AmbientTrackSettings& settings) {
    auto instrument = ambientInstrument();
    std::string error;
    if (settings.present && settings.readError.empty() && instrument->setTrackJson(settings.json, error)) {
        std::lock_guard<std::mutex> lock(instrumentMutex_);
        unreadInstrumentTrack_ = AmbientTrackSettings{};
        return;
    }
    instrument->resetTrack();
    std::lock_guard<std::mutex> lock(instrumentMutex_);
    unreadInstrumentTrack_ = settings.present ? settings : AmbientTrackSettings{};
    if (settings.present) {
        if (unreadInstrumentTrack_.readError.empty()) unreadInstrumentTrack_.readError = error;
        qmlog::LogStream(qmlog::Warning) << "The project's instrument track could not be read and is kept as the file has it: "
                                         << unreadInstrumentTrack_.readError;
    }
}

}  // namespace daw
