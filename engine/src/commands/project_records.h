#pragma once
// The project document records as the command side uses them, and the two mappings between an
// open session's tracks and the document's: what a save writes and what a load rebuilds.

#include "core/session_model.h"
#include "storage/project_snapshot.h"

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

// Fills `chain` from the document's entries. The engine keeps an entry whose module file is
// still there as a slot that carries its path, switches and saved state (instances are made by
// the plug-in host); an entry whose module is gone is dropped, so the chain comes back shorter.
void restoreChain(const std::vector<ProjectFxEntry>& entries, bool bypassAll, FxChain& chain);

}  // namespace daw::commands
