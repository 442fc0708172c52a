#pragma once
// Marks a function of the engine's exported C interface. Everything else in the engine
// library is hidden.
#define QM_EXPORT extern "C" __attribute__((visibility("default")))
