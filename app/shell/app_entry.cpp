// The app library's one exported entry: the runner calls it with its host interface once its
// window exists, and the app builds its start-up road and root into that window.

#include "platform/app_host.h"
#include "platform/channel_bus.h"
#include "shell/run_studio.h"
#include "ui/theme/stage_theme.h"

#include <QApplication>

#include <memory>

namespace {
std::unique_ptr<qm::shell::StudioRun> studio;
}

extern "C" __attribute__((visibility("default"))) int quillmere_app_run(qm::platform::AppHost* host) {
    if (!host || host->abiVersion != qm::platform::AppHost::kAbiVersion || !host->bus || !host->setContent) return 2;
    qm::platform::ChannelBus::adopt(host->bus);
    applyStageTheme(*static_cast<QApplication*>(QCoreApplication::instance()), buildStageTheme());
    studio = qm::shell::runStudio(host->arguments, host->setContent);
    host->detach = [] {
        if (!studio) return;
        studio->detach();
        studio.reset();
    };
    return studio ? 0 : 1;
}
