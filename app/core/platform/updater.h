#pragma once
// The app's side of the update plug-in: the channel "quillmere/updater" with the last update
// state, and the gate that covers the studio while an update found shortly after start installs.
// The gate here is the model (covering, notice text, timers); the shell draws it.

#include "platform/channel_bus.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace qm::platform {

enum class UpdatePhase { idle, checking, found, downloading, extracting, installing, uptodate, error };
const char* updatePhaseName(UpdatePhase phase);

struct UpdaterState {
    UpdatePhase phase = UpdatePhase::idle;
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::optional<double> progress;
    std::optional<std::string> message;
    bool userInitiated = false;
    std::optional<std::string> url;

    bool operator==(const UpdaterState&) const = default;
    // "" without a version; "2.1.0"; "2.1.0 (build 88)".
    std::string versionLabel() const;
    // Reads as far as it goes: unknown phase -> idle, wrong types -> none; not a map -> initial.
    static UpdaterState fromMap(const QVariant& value);
};

class UpdaterChannel : public QObject {
    Q_OBJECT
public:
    explicit UpdaterChannel(ChannelBus& bus = ChannelBus::instance()) : channel_("quillmere/updater", bus) {}
    static UpdaterChannel& instance();

    // The app's version, "" when the plug-in is missing or fails.
    std::string appVersion();
    // The first load; later calls do nothing.
    void init();
    bool available() const { return available_; }
    const UpdaterState& state() const { return state_; }

Q_SIGNALS:
    void changed();

private:
    MethodChannel channel_;
    bool loaded_ = false;
    bool available_ = false;
    UpdaterState state_;
};

class UpdateGateModel : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Options {
        std::string appName = "Quillmere Vuduvu";
        std::chrono::milliseconds coverWindow{300000};
        std::chrono::milliseconds maxCover{360000};
        std::chrono::milliseconds noticeTime{5000};
        Clock clock = [] { return std::chrono::steady_clock::now(); };
    };

    UpdateGateModel(UpdaterChannel& channel, Options options, QObject* parent = nullptr);
    UpdateGateModel(UpdaterChannel& channel, QObject* parent = nullptr) : UpdateGateModel(channel, Options{}, parent) {}

    bool covering() const;
    const std::optional<std::string>& notice() const { return notice_; }
    bool coverTimedOut() const { return coverTimedOut_; }

    struct ScreenLines {
        std::string title;
        std::string line;
        std::optional<std::string> secondLine;
        std::optional<double> determinateProgress;  // none: indeterminate bar
    };
    ScreenLines screen() const;

Q_SIGNALS:
    void rebuild();

private:
    void onChanged();

    UpdaterChannel& channel_;
    Options options_;
    std::chrono::steady_clock::time_point openedAt_;
    bool coverTimedOut_ = false;
    std::optional<std::string> notice_;
    QTimer noticeTimer_;
    QTimer coverTimer_;
    std::optional<UpdatePhase> previousPhase_;
};

}  // namespace qm::platform
