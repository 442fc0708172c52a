#pragma once
// What the project screens ask of the engine set-up: restart the audio with the present set-up
// after a project was loaded, or with the saved devices after the last project was reopened.

#include "state/provider.h"

#include <memory>

namespace qm::projects {

class SetupController {
public:
    virtual ~SetupController() = default;
    virtual void restartEngine() = 0;
    // Whether a start was sent.
    virtual bool startEngineWithSavedDevices() = 0;
};

// The app has no engine set-up screen of its own: its default starts the audio again after a
// project load (which stops it) on the devices the engine last used.
extern const state::Provider<std::shared_ptr<SetupController>> setupControllerProvider;

}  // namespace qm::projects
