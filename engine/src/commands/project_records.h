#pragma once
// The project document records as the command side uses them, and the two mappings between an
// open session's tracks and the document's: what a save writes and what a load rebuilds.

#include "core/session_model.h"
#include "storage/project_snapshot.h"

#include <functional>
#include <string>

namespace daw::commands {

using ProjectDocument = daw::ProjectSnapshot;
using ProjectTrack = daw::ProjectTrack;
using ProjectFxEntry = daw::ProjectFxSlot;
using GeneratorSettings = daw::AmbientGeneratorSettings;

// The document record of one engine track (its first effect chain with the cached states).
ProjectTrack projectTrackFrom(const EngineAudioTrack& track);

// The bypass switch and effect chain of a bus or MIDI strip, as its document record holds them.
ProjectTrack mixerRecordFrom(const FxChain& chain);

// Engine clip and document clip.
ProjectClip projectClipFrom(const EngineClip& clip);
EngineClip engineClipFrom(const ProjectClip& clip);

// Loads one plug-in of a document chain into `slot`; false with the reason.
using FxSlotLoader = std::function<bool(const ProjectFxEntry& entry, PluginSlot& slot, std::string& error)>;

// Sets `chain`'s bypass switch and appends the document's entries in order, each a loaded plug-in
// carrying its preset name, mark and saved state. An entry that does not load (its module gone,
// its state refused) is logged and dropped, so the chain comes back shorter.
void restoreChain(const std::vector<ProjectFxEntry>& entries, bool bypassAll, FxChain& chain,
                  const FxSlotLoader& load);

}  // namespace daw::commands
