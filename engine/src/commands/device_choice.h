#pragma once
// How the audio auto-start picks devices when the saved pair cannot be used.

#include "graph/float_audio_io.h"

#include <string>
#include <vector>

namespace daw::commands {

enum class Direction { Input, Output };

// DAW_AUDIO_AVOID's words: split at ',' and ';', blanks and tabs trimmed, ASCII lower-cased,
// empty words dropped, order kept.
std::vector<std::string> parseAvoidList(const std::string& text);
bool isAvoided(const std::string& deviceName, const std::vector<std::string>& avoid);
// A non-empty name that some device carries exactly and that has channels in that direction.
bool deviceListHas(const std::vector<AudioDeviceEntry>& devices, const std::string& name, Direction direction);
// Names of the non-avoided devices with input and output: default devices first, then the rest,
// each group in list order.
std::vector<std::string> duplexCandidates(const std::vector<AudioDeviceEntry>& devices,
                                          const std::vector<std::string>& avoid);
// The first non-avoided default device of that direction, else the first non-avoided device of
// that direction, else empty.
std::string pickReplacementDevice(const std::vector<AudioDeviceEntry>& devices, Direction direction,
                                  const std::vector<std::string>& avoid);

}  // namespace daw::commands
