#include "platform/updater.h"

#include "platform/process_instance.h"

#include <cmath>

namespace qm::platform {
namespace {

constexpr const char* kPhaseNames[] = {"idle", "checking", "found", "downloading", "extracting", "installing", "uptodate", "error"};

std::optional<std::string> textOf(const QVariantMap& m, const char* key) {
    auto v = m.value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString().toStdString();
}

}  // namespace

const char* updatePhaseName(UpdatePhase phase) { return kPhaseNames[static_cast<int>(phase)]; }

std::string UpdaterState::versionLabel() const {
    if (!version) return {};
    if (!build) return *version;
    return *version + " (build " + *build + ")";
}

UpdaterState UpdaterState::fromMap(const QVariant& value) {
    UpdaterState s;
    if (value.typeId() != QMetaType::QVariantMap) return s;
    const auto m = value.toMap();
    const auto phase = m.value("phase").toString();
    for (int i = 0; i < 8; ++i)
        if (m.value("phase").typeId() == QMetaType::QString && phase == kPhaseNames[i]) s.phase = static_cast<UpdatePhase>(i);
    s.version = textOf(m, "version");
    s.build = textOf(m, "build");
    s.message = textOf(m, "message");
    s.url = textOf(m, "url");
    const auto p = m.value("progress");
    switch (p.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
        s.progress = p.toDouble();
        break;
    default:
        break;
    }
    const auto u = m.value("userInitiated");
    s.userInitiated = u.typeId() == QMetaType::Bool && u.toBool();
    return s;
}

UpdaterChannel& UpdaterChannel::instance() { return ProcessInstance<UpdaterChannel>::get(); }

std::string UpdaterChannel::appVersion() {
    auto r = channel_.invokeMethod("version");
    if (!r.isSuccess() || r.value.isNull()) return {};
    return r.value.toString().toStdString();
}

void UpdaterChannel::init() {
    if (loaded_) return;
    loaded_ = true;
    channel_.setMethodCallHandler([this](const QString& method, const QVariant& args) {
        if (method == "state") {
            state_ = UpdaterState::fromMap(args);
            Q_EMIT changed();
        }
        return MethodResult::ok();
    });
    auto avail = channel_.invokeMethod("available");
    available_ = avail.isSuccess() && avail.value.typeId() == QMetaType::Bool && avail.value.toBool();
    if (!avail.isSuccess()) available_ = false;
    if (available_) {
        auto version = channel_.invokeMethod("version");
        auto state = channel_.invokeMethod("state");
        if (!version.isSuccess() && version.kind == MethodResult::Kind::error) available_ = false;
        if (state.kind == MethodResult::Kind::error) {
            available_ = false;
        } else if (state.isSuccess()) {
            state_ = UpdaterState::fromMap(state.value);
        }
    }
    Q_EMIT changed();
}

UpdateGateModel::UpdateGateModel(UpdaterChannel& channel, Options options, QObject* parent)
    : QObject(parent), channel_(channel), options_(std::move(options)), openedAt_(options_.clock()) {
    noticeTimer_.setSingleShot(true);
    coverTimer_.setSingleShot(true);
    connect(&noticeTimer_, &QTimer::timeout, this, [this] {
        notice_.reset();
        Q_EMIT rebuild();
    });
    connect(&coverTimer_, &QTimer::timeout, this, [this] {
        coverTimedOut_ = true;
        Q_EMIT rebuild();
    });
    connect(&channel_, &UpdaterChannel::changed, this, &UpdateGateModel::onChanged);
}

bool UpdateGateModel::covering() const {
    const auto& s = channel_.state();
    if (!channel_.available() || coverTimedOut_) return false;
    if (s.phase == UpdatePhase::installing) return true;
    if (s.userInitiated) return false;
    const bool early = options_.clock() - openedAt_ <= options_.coverWindow;
    return early && (s.phase == UpdatePhase::found || s.phase == UpdatePhase::downloading || s.phase == UpdatePhase::extracting);
}

void UpdateGateModel::onChanged() {
    const auto s = channel_.state();
    const bool cover = covering();
    if (cover) {
        if (!coverTimer_.isActive()) coverTimer_.start(options_.maxCover);
    } else if (s.phase == UpdatePhase::idle || s.phase == UpdatePhase::uptodate || s.phase == UpdatePhase::error) {
        coverTimer_.stop();
        coverTimedOut_ = false;
    }
    if (s.userInitiated && (!previousPhase_ || *previousPhase_ != s.phase)) {
        std::optional<std::string> text;
        switch (s.phase) {
        case UpdatePhase::uptodate:
            text = options_.appName + " is up to date.";
            break;
        case UpdatePhase::error:
            text = "The update check failed" + (s.message ? ": " + *s.message : std::string());
            break;
        case UpdatePhase::found:
        case UpdatePhase::downloading:
            text = "Downloading " + s.versionLabel() + "\u2026";
            break;
        case UpdatePhase::installing:
            text = "Installing " + s.versionLabel() + "; " + options_.appName + " will restart.";
            break;
        default:
            break;
        }
        if (text) {
            notice_ = text;
            noticeTimer_.start(options_.noticeTime);
        }
    }
    previousPhase_ = s.phase;
    Q_EMIT rebuild();
}

UpdateGateModel::ScreenLines UpdateGateModel::screen() const {
    const auto& s = channel_.state();
    const auto& app = options_.appName;
    const auto label = s.versionLabel();
    ScreenLines out{app, "Checking for updates\u2026", std::nullopt, std::nullopt};
    const bool hasProgress = s.progress && *s.progress >= 0;
    switch (s.phase) {
    case UpdatePhase::found:
        out.line = "Updating " + app;
        out.secondLine = "Version " + label + " \u00b7 downloading and installing, " + app + " restarts by itself";
        break;
    case UpdatePhase::downloading:
        out.line = "Downloading the update";
        out.secondLine = "Version " + label;
        if (hasProgress) *out.secondLine += " \u00b7 " + std::to_string(std::lround(*s.progress * 100)) + "%";
        break;
    case UpdatePhase::extracting:
        out.line = "Preparing the update";
        out.secondLine = "Version " + label;
        break;
    case UpdatePhase::installing:
        out.line = "Installing the update";
        out.secondLine = app + " will restart in a moment";
        break;
    default:
        break;
    }
    if ((s.phase == UpdatePhase::downloading || s.phase == UpdatePhase::extracting) && hasProgress) out.determinateProgress = s.progress;
    return out;
}

}  // namespace qm::platform
