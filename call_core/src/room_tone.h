// The room tone: a process-wide store of three recordings of the room's background noise, the
// capture that fills it from the voice DSP's input, and the file that keeps it across starts.
#pragma once

#include <cstdint>

namespace qm::callcore {

inline constexpr uint32_t kRoomToneCapacity = 768000;
inline constexpr uint32_t kNoRoomToneSlot = 3;

// Audio thread, at the start of every accepted voice DSP process call, before any processing.
void pollRoomToneRequests(uint32_t rate);
// Appends unprocessed input to a running capture and completes it when full.
void appendRoomTone(const float* samples, uint32_t count);
void appendRoomToneS16(const int16_t* samples, uint32_t count);

void requestRoomToneRetake();
void requestCalibrationRoomTone();
// Drops the requests, a pending calibration room tone and a running capture.
void abortRoomToneCapture();

// A reader reference on the current room tone; kNoRoomToneSlot when the store is empty.
uint32_t acquireCurrentRoomTone();
void releaseRoomTone(uint32_t slot);
const float* roomToneSamples(uint32_t slot);
uint32_t roomToneLength(uint32_t slot);
uint32_t roomToneRate(uint32_t slot);
// Counts the room tones published so far.
uint64_t roomToneGeneration();

}  // namespace qm::callcore
