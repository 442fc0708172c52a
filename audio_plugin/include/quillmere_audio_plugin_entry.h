#pragma once
// The audio plug-in's one entry point: the runner calls it once with its channel registrar (the
// process-wide channel bus). The plug-in then serves "quillmere_audio/control" and
// "quillmere_audio/status" until the application object goes away.
#include "platform/channel_bus.h"

extern "C" __attribute__((visibility("default"))) void QuillmereAudioPluginRegisterWithRegistrar(
    qm::platform::ChannelBus* registrar);
