#pragma once
// What the runner hands the app library's one exported entry: the runner's channel bus, the
// entry-point arguments and the window the app fills. Both sides are built from this header.

#include <QStringList>

#include <functional>

class QWidget;

namespace qm::platform {

class ChannelBus;

struct AppHost {
    static constexpr int kAbiVersion = 1;
    int abiVersion = kAbiVersion;
    ChannelBus* bus = nullptr;
    // Every command-line argument after the program name, in order.
    QStringList arguments;
    // Places the app's root widget in the main window (the window takes ownership).
    std::function<void(QWidget*)> setContent;
    // Set by the app: the platform detaches it (the runner's loop has ended and the window's
    // content is gone); the app runs its exit steps that need no window and frees its services.
    std::function<void()> detach;
};

}  // namespace qm::platform

// The app library's entry: 0 when the app started, another value when it could not.
using QmAppEntry = int (*)(qm::platform::AppHost*);
#define QM_APP_ENTRY_NAME "quillmere_app_run"
