// An engine library that exports the capability bits but no platform name.
#include <cstdint>
extern "C" __attribute__((visibility("default"))) std::uint32_t qm_engine_capabilities(void) { return 0xFFFFFFFFu; }
