#include "midi/smf_export.h"

#include "base/durable_write.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <unordered_map>
#include <unordered_set>

namespace {

thread_local std::string tSmfLastError;

}  // namespace

void smfSetLastError(std::string text) { tSmfLastError = std::move(text); }

namespace SmfExport {

SmfSong build(const EngineMidiProject& project, const SmfExportOptions& options) {
    SmfSong song;
    song.ticksPerQuarter = 960;
    const EngineTempoMap map = project.tempoMap();
    for (const auto& t : project.tempoPoints) {
        const int64_t us = std::clamp<int64_t>(roundToInt64(60000000.0 / t.bpm), 1, 16777215);
        song.tempos.push_back({t.tick, int32_t(us)});
    }
    for (const auto& m : project.meterPoints)
        song.timeSignatures.push_back({map.tickAtBarBeat(m.bar, 0, 0), m.numerator, m.denominator});
    for (const auto& m : project.markers) song.texts.push_back({m.tick, 6, m.name});

    std::unordered_map<uint64_t, const EngineMidiClip*> byId;
    for (const auto& c : project.clips) byId[c.id] = &c;
    const std::unordered_set<uint64_t> selected(options.clipIds.begin(), options.clipIds.end());

    for (const auto& track : project.tracks) {
        SmfSongTrack out;
        out.name = track.name;
        bool any = false;
        for (const auto& clip : project.clips) {
            if (clip.track != track.id) continue;
            if (!selected.empty() && !selected.count(clip.id)) continue;
            any = true;
            const EngineMidiClip* content = &clip;
            for (int hops = 0; hops < 8 && content->alias != 0; ++hops) {
                auto it = byId.find(content->alias);
                if (it == byId.end()) break;
                content = it->second;
            }
            auto inClip = [&](int64_t o) { return o >= 0 && (clip.length <= 0 || o < clip.length); };
            for (const auto& n : content->notes) {
                if ((n.flags & 1) || !inClip(n.start)) continue;
                out.notes.push_back({clip.start + n.start, std::max<int64_t>(n.length, 1), uint8_t(n.pitch & 0x7F),
                                     uint8_t(std::max(n.velocity & 0x7F, 1)), uint8_t(n.releaseVelocity & 0x7F),
                                     uint8_t(n.channel & 0x0F)});
            }
            for (const auto& s : content->sysex) {
                if (!inClip(s.tick) || !isValidSysexMessage(s.bytes, SIZE_MAX)) continue;
                out.sysex.push_back({clip.start + s.tick, s.bytes});
            }
            for (const auto& lane : content->ccLanes) {
                for (const auto& e : lane.events) {
                    if (!inClip(e.tick)) continue;
                    const int64_t tick = clip.start + e.tick;
                    const uint8_t ch = e.channel & 0x0F;
                    const uint8_t number = e.number & 0x7F;
                    switch (e.kind) {
                        case 1: out.controlChanges.push_back({tick, number, uint8_t(std::min<int>(e.value, 127)), ch}); break;
                        case 2: out.pitchBends.push_back({tick, int32_t(std::min<int>(e.value, 16383)) - 8192, ch}); break;
                        case 3: out.channelPressures.push_back({tick, uint8_t(std::min<int>(e.value, 127)), ch}); break;
                        case 4: out.polyPressures.push_back({tick, number, uint8_t(std::min<int>(e.value, 127)), ch}); break;
                        case 5: out.programChanges.push_back({tick, number, ch}); break;
                        default: break;
                    }
                }
            }
        }
        if (!any) continue;
        std::stable_sort(out.notes.begin(), out.notes.end(), [](const SmfNote& a, const SmfNote& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            if (a.pitch != b.pitch) return a.pitch < b.pitch;
            return a.channel < b.channel;
        });
        auto byTick = [](auto& v) {
            std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
        };
        byTick(out.controlChanges);
        byTick(out.pitchBends);
        byTick(out.channelPressures);
        byTick(out.polyPressures);
        byTick(out.programChanges);
        byTick(out.sysex);
        song.tracks.push_back(std::move(out));
    }
    return song;
}

bool writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::string reason;
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (daw::writeFileAtomically(path, content, reason)) return true;
    // The export speaks its own two texts: the temporary could not be made, or anything later.
    error = reason.rfind("Could not open for writing", 0) == 0 ? "cannot create file" : "write error";
    return false;
}

int32_t writeFile(const char* projectJson, const char* path, int32_t format, const char* clipIdsJson) {
    try {
        if (!projectJson || !path || (format != 0 && format != 1)) {
            smfSetLastError("invalid argument");
            return kSmfBadArgument;
        }
        EngineMidiProject project;
        std::string error;
        if (!EngineMidiProject::fromJson(projectJson, project, error)) {
            smfSetLastError(error);
            return kSmfContentRejected;
        }
        SmfExportOptions options;
        options.format = uint32_t(format);
        if (clipIdsJson && *clipIdsJson) {
            const auto ids = nlohmann::json::parse(clipIdsJson, nullptr, false);
            if (ids.is_discarded() || !ids.is_array()) {
                smfSetLastError("clip ids must be a JSON array");
                return kSmfBadArgument;
            }
            for (const auto& v : ids) {
                if (v.is_number_unsigned()) options.clipIds.push_back(v.get<uint64_t>());
                else if (v.is_number_integer() && v.get<int64_t>() >= 0) options.clipIds.push_back(uint64_t(v.get<int64_t>()));
            }
            if (options.clipIds.empty()) {
                smfSetLastError("no valid clip ids");
                return kSmfBadArgument;
            }
        }
        const SmfBytes bytes = SmfWriter::write(build(project, options), format == 1);
        if (!writeFileReplacing(path, bytes, error)) {
            smfSetLastError(error);
            return kSmfFileError;
        }
        smfSetLastError({});
        return kSmfOk;
    } catch (const std::exception& e) {
        smfSetLastError(*e.what() ? e.what() : "internal error");
    } catch (...) {
        smfSetLastError("internal error");
    }
    return kSmfInternalError;
}

}  // namespace SmfExport

QM_EXPORT int32_t qm_smf_export_file(const char* projectJson, const char* path, int32_t format) {
    return SmfExport::writeFile(projectJson, path, format, nullptr);
}

QM_EXPORT int32_t qm_smf_export_clips_file(const char* projectJson, const char* path, int32_t format,
                                           const char* clipIdsJson) {
    return SmfExport::writeFile(projectJson, path, format, clipIdsJson);
}

QM_EXPORT const char* qm_smf_last_error(void) { return tSmfLastError.c_str(); }

QM_EXPORT void qm_smf_free_string(char* text) { std::free(text); }
