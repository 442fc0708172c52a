#pragma once
// Hands the ambient instruments of this process the system's MIDI ports (once; later calls do
// nothing).

namespace engine_host {
void installAmbientMidiPorts();
}  // namespace engine_host
