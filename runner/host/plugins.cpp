#include "host/plugins.h"

#include <QCoreApplication>
#include <QStringList>

#include <dlfcn.h>

#ifndef QM_STUDIO_VERSION
#define QM_STUDIO_VERSION "0.0.0"
#endif

namespace qm::runner {

namespace {

// This build has no self-updater: the updater channel answers that updates are not available
// and names the build's version, so the app's update gate stays out of the way.
void registerNullUpdater(platform::ChannelBus& bus) {
    bus.setHandler(QStringLiteral("quillmere/updater"), platform::ChannelEnd::host, [](const QString& method, const QVariant&) {
        if (method == QLatin1String("available")) return platform::MethodResult::ok(false);
        if (method == QLatin1String("version")) return platform::MethodResult::ok(QStringLiteral(QM_STUDIO_VERSION));
        return platform::MethodResult::notImplemented();
    });
}

// The audio plug-in is its own library beside the program, loaded by absolute path; a build
// without it registers nothing for the audio channels.
void registerAudioPlugin(platform::ChannelBus& bus) {
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/libquillmere_audio_plugin.so");
    void* library = dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    using Register = void (*)(platform::ChannelBus*);
    if (auto entry = reinterpret_cast<Register>(dlsym(library, "QuillmereAudioPluginRegisterWithRegistrar"))) entry(&bus);
}

}  // namespace

const std::vector<PluginEntry>& pluginTable() {
    static const std::vector<PluginEntry> table = {
        {"AppLinksPlugin", {}},
        {"DesktopDropPlugin", {}},
        {"SecureStoragePlugin", {}},
        {"EngineContextPlugin", {}},
        {"PermissionHandlerPlugin", {}},
        {"QuillmereAudioPlugin", registerAudioPlugin},
        {"QuillmerePersistencePlugin", {}},
        {"QuillmereUpdaterPlugin", registerNullUpdater},
        {"QuillmereVisionPluginCApi", {}},
        {"NativeExtensionsPlugin", {}},
        {"UrlLauncherPlugin", {}},
    };
    return table;
}

QStringList registerPlugins(platform::ChannelBus& bus) {
    QStringList registered;
    for (const auto& entry : pluginTable()) {
        if (!entry.registerWithRegistrar) continue;
        entry.registerWithRegistrar(bus);
        registered << entry.name;
    }
    return registered;
}

}  // namespace qm::runner
