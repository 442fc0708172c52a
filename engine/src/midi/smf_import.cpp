#include "midi/smf_import.h"

#include "midi/smf_export.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>

namespace SmfImport {

bool readFile(const char* path, std::vector<uint8_t>& bytes, std::string& error) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), &std::fclose);
    if (!f) {
        error = "cannot open file";
        return false;
    }
    long size = -1;
    if (std::fseek(f.get(), 0, SEEK_END) == 0) size = std::ftell(f.get());
    if (size < 0 || size > long(SmfReader::kMaxFileBytes)) {
        error = "file too large";
        return false;
    }
    std::rewind(f.get());
    bytes.resize(std::size_t(size));
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
        error = "read error";
        return false;
    }
    return true;
}

std::string toValidUtf8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    auto cont = [&](std::size_t k, unsigned lo, unsigned hi) { return k < n && s[k] >= lo && s[k] <= hi; };
    while (i < n) {
        const unsigned c = s[i];
        std::size_t len = 0;
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = cont(i + 1, 0x80, 0xBF) ? 2 : 0;
        else if (c >= 0xE0 && c <= 0xEF) {
            const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned hi = c == 0xED ? 0x9F : 0xBF;
            len = cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
        } else if (c >= 0xF0 && c <= 0xF4) {
            const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
            len = cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4 : 0;
        }
        if (len == 0) {
            out.push_back('?');
            ++i;
        } else {
            out.append(in, i, len);
            i += len;
        }
    }
    return out;
}

void importTempoAndMeter(const SmfSong& song, EngineMidiProject& project) {
    EngineTempoMap map;
    std::vector<MidiTempoPoint> tempo;
    for (const auto& t : song.tempos)
        tempo.push_back({t.tick, 60000000.0 / double(std::max<int32_t>(t.microsecondsPerQuarter, 1)), false});
    map.setTempoPoints(std::move(tempo));

    std::vector<MidiMeterPoint> meter;
    int64_t bar = 0;
    int64_t previousTick = 0;
    int64_t previousNumerator = 4;
    int64_t previousDenominator = 4;
    for (const auto& ts : song.timeSignatures) {
        int64_t barTicks = (3840 / std::max<int64_t>(1, previousDenominator)) * previousNumerator;
        // A note value finer than a tick (denominators above 3840) has no tick length; the map
        // stores such a meter as x/4, so its bars are counted that way here too.
        if (barTicks <= 0) barTicks = 960 * std::max<int64_t>(previousNumerator, 1);
        bar += (std::max<int64_t>(0, ts.tick - previousTick) + barTicks / 2) / barTicks;
        bar = std::min<int64_t>(bar, 1000000);
        meter.push_back({int32_t(bar), ts.numerator, ts.denominator});
        previousTick = ts.tick;
        previousNumerator = ts.numerator;
        previousDenominator = ts.denominator;
    }
    map.setMeterPoints(std::move(meter));

    for (const auto& tx : song.texts)
        if (tx.type == 6 || tx.type == 7) map.markers.push_back({tx.tick, toValidUtf8(tx.text), 0});
    static_cast<MidiTimeMaps&>(project) = std::move(map);
}

bool toProject(const SmfSong& input, EngineMidiProject& project, std::string& error) {
    error.clear();
    project = EngineMidiProject();
    if (input.ticksPerQuarter < 1) {
        error = "bad ticks per quarter";
        return false;
    }
    SmfSong song = input;
    song.rescaleTicks(960);
    importTempoAndMeter(song, project);
    const EngineTempoMap map = project.tempoMap();

    for (std::size_t i = 0; i < song.tracks.size(); ++i) {
        const SmfSongTrack& ft = song.tracks[i];
        EngineMidiClip clip;
        std::map<int, EngineCcLane> lanes;
        int64_t endTick = 0;
        auto point = [&](int lane, int64_t tick, uint8_t kind, uint8_t channel, uint8_t number, uint16_t value) {
            auto& l = lanes[lane];
            l.controller = uint8_t(lane);
            l.events.push_back({tick, kind, uint8_t(channel & 0x0F), number, value});
            endTick = std::max(endTick, tick);
        };
        std::vector<EngineMidiNote> notes;
        for (const auto& n : ft.notes) {
            EngineMidiNote note;
            note.id = project.nextId++;
            note.start = n.tick;
            note.length = std::max<int64_t>(n.length, 1);
            note.pitch = n.pitch & 0x7F;
            note.velocity = n.velocity & 0x7F;
            note.releaseVelocity = n.releaseVelocity & 0x7F;
            note.channel = n.channel & 0x0F;
            note.flags = note.userTag = note.pad = 0;
            endTick = std::max(endTick, note.start + note.length);
            notes.push_back(note);
        }
        for (const auto& e : ft.controlChanges) point(e.controller & 0x7F, e.tick, 1, e.channel, e.controller & 0x7F, e.value);
        for (const auto& e : ft.pitchBends)
            point(128, e.tick, 2, e.channel, 0, uint16_t(std::clamp(e.value, -8192, 8191) + 8192));
        for (const auto& e : ft.channelPressures) point(129, e.tick, 3, e.channel, 0, e.value);
        for (const auto& e : ft.programChanges) point(130, e.tick, 5, e.channel, e.program & 0x7F, 0);
        for (const auto& e : ft.polyPressures) point(131, e.tick, 4, e.channel, e.pitch & 0x7F, e.value);

        std::vector<EngineSysexEvent> sysex;
        for (const auto& s : ft.sysex) {
            if (s.tick < 0 || !isValidSysexMessage(s.bytes, 4096)) continue;
            sysex.push_back({s.tick, s.bytes});
            endTick = std::max(endTick, s.tick);
        }

        const bool hasContent = !notes.empty() || !lanes.empty() || !sysex.empty();
        if (!hasContent && (ft.name.empty() || (i == 0 && song.tracks.size() > 1))) continue;

        EngineMidiTrack track;
        track.id = project.nextId++;
        track.name = ft.name.empty() ? "Track " + std::to_string(i + 1) : toValidUtf8(ft.name);
        track.slotKind = InstrumentSlotKind::builtin;
        track.slotId = "ambient";
        track.channel = ft.channel >= 0 ? ft.channel : 0;

        clip.id = project.nextId++;
        clip.track = track.id;
        clip.start = 0;
        if (endTick < 1) {
            clip.length = map.tickAtBarBeat(1, 0, 0);
        } else {
            const BarBeatTick at = map.barBeatTickAt(endTick - 1);
            clip.length = map.tickAtBarBeat(at.bar + 1, 0, 0);
        }
        std::stable_sort(notes.begin(), notes.end(),
                         [](const EngineMidiNote& a, const EngineMidiNote& b) { return a.start < b.start; });
        clip.notes = std::move(notes);
        for (auto& [number, lane] : lanes) {
            std::stable_sort(lane.events.begin(), lane.events.end(),
                             [](const EngineCcEvent& a, const EngineCcEvent& b) { return a.tick < b.tick; });
            clip.ccLanes.push_back(std::move(lane));
        }
        std::stable_sort(sysex.begin(), sysex.end(),
                         [](const EngineSysexEvent& a, const EngineSysexEvent& b) { return a.tick < b.tick; });
        clip.sysex = std::move(sysex);
        project.tracks.push_back(std::move(track));
        project.clips.push_back(std::move(clip));
    }
    return true;
}

}  // namespace SmfImport

QM_EXPORT int32_t qm_smf_import_file_json(const char* path, char** projectJson) {
    try {
        if (projectJson) *projectJson = nullptr;
        if (!path || !projectJson) {
            smfSetLastError("invalid argument");
            return kSmfBadArgument;
        }
        std::vector<uint8_t> bytes;
        std::string error;
        if (!SmfImport::readFile(path, bytes, error)) {
            smfSetLastError(error);
            return kSmfFileError;
        }
        EngineMidiProject project;
        SmfSong song;
        if (!SmfReader::read(bytes.data(), bytes.size(), song, error) || !SmfImport::toProject(song, project, error)) {
            smfSetLastError(error);
            return kSmfContentRejected;
        }
        const std::string json = EngineMidiProject::toJson(project);
        char* block = static_cast<char*>(std::malloc(json.size() + 1));
        if (!block) {
            smfSetLastError("out of memory");
            return kSmfInternalError;
        }
        std::memcpy(block, json.c_str(), json.size() + 1);
        *projectJson = block;
        smfSetLastError({});
        return kSmfOk;
    } catch (const std::exception& e) {
        smfSetLastError(*e.what() ? e.what() : "internal error");
    } catch (...) {
        smfSetLastError("internal error");
    }
    return kSmfInternalError;
}
