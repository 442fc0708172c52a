#pragma once

// The engine's trace points. Tracing is off for the life of the process: both calls return at
// once without formatting, storing or logging, so they are safe on any thread, under any lock
// and on the path of every control frame.

#include <cstddef>
#include <cstdint>

namespace daw {

inline void traceLogf(const char* /*format*/, ...) noexcept {}
inline void traceMessage(std::uint32_t /*messageId*/, std::size_t /*payloadBytes*/) noexcept {}

}  // namespace daw
