#pragma once

// The OSC addresses a control surface can drive, and the engine frame each message becomes.
// A frame made here is queued exactly like one the app sent on the control channel.

#include "net/wire.h"

#include <string>
#include <string_view>
#include <vector>

namespace daw::net {

class ControlAddressTable {
public:
    // The 46 registered addresses, built once on first use and read-only afterwards.
    static const std::vector<std::string>& instance();
    static std::vector<std::string> build();

    // The frame for one message, or an empty buffer when nothing is to be sent. Only the first
    // argument is used. Pure: safe from the OSC listener and the MIDI input at once.
    static daw::wire::Bytes toFrame(std::string_view address, const std::vector<float>& args);
};

}  // namespace daw::net
