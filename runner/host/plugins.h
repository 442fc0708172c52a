#pragma once
// The native plug-ins the runner registers while its window is created, in a fixed order.

#include "platform/channel_bus.h"

#include <QString>

#include <vector>

namespace qm::runner {

struct PluginEntry {
    QString name;
    // Registers the plug-in's channels; empty when this build has no such plug-in.
    std::function<void(platform::ChannelBus&)> registerWithRegistrar;
};

// The registration table in its order; entries without a registration function are skipped.
const std::vector<PluginEntry>& pluginTable();
// Registers every plug-in of the table that this build has; answers the names registered.
QStringList registerPlugins(platform::ChannelBus& bus);

}  // namespace qm::runner
