// Command handlers: plug-in scans, their folders and block list, and the catalog the finished
// scans and the scan cache give every client.

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "base/qmlog.h"
#include "net/messages.h"
#include "net/trace.h"
#include "plugins/plugin_scan_cache.h"

#include <algorithm>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

namespace {

std::vector<std::uint8_t> catalogFrame(const std::vector<daw::PluginDescriptor>& plugins, const std::string& report) {
    wire::S2C_PluginCatalog m;
    m.plugins.reserve(plugins.size());
    for (const auto& p : plugins) m.plugins.push_back({p.path, p.name, p.vendor, p.category});
    m.diagnostics = report;
    return wire::encodePluginCatalog(m);
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

bool ControlSession::handleScanPlugins(const std::uint8_t*, std::size_t) {
    daw::traceLogf("plugin scan requested (folders=%zu)", pluginScanFolders_.size());
    if (pluginScanBusy_.exchange(true)) {
        sendError(kErrorBusy, "a plugin scan is already in progress");
        return true;
    }
    daw::PluginScanRequest request;
    request.id = ++hostRequestSeq_;
    request.folders = pluginScanFolders_.empty() ? daw::PluginScanner::defaultFolders() : pluginScanFolders_;
    request.timeoutMs = static_cast<std::int64_t>(pluginScanTimeoutSec_) * 1000;
    editorHost_.requestScan(std::move(request));
    return true;
}

bool ControlSession::handleSetPluginScanFolders(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetPluginScanFolders m;
    if (!wire::decodeSetPluginScanFolders(p, n, m)) return false;
    std::vector<std::filesystem::path> folders;
    for (const std::string& given : m.folders) {
        const std::string_view text = trimmed(given);
        if (text.empty()) continue;
        const std::filesystem::path folder(text);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        folders.push_back(folder);
        if (folders.size() == 16) break;
    }
    pluginScanFolders_ = std::move(folders);
    return true;
}

bool ControlSession::handleSetPluginBlocklist(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetPluginBlocklist m;
    if (!wire::decodeSetPluginBlocklist(p, n, m)) return false;
    daw::setPluginBlockList(m.paths);
    return true;
}

void ControlSession::drainScanResults() {
    daw::PluginScanResult result;
    while (editorHost_.popScanResult(result)) {
        pluginScanBusy_ = false;
        // A job that could start no worker found nothing real: the last catalog stays on disk.
        if (result.workerStarted) daw::PluginScanCache::save(result.plugins);
        const auto frame = catalogFrame(result.plugins, result.report);
        const bool sent = controlSink_.broadcast(frame);
        qmlog::LogStream(qmlog::Info) << "[VST3 scan] Catalog request " << result.id << ": " << result.plugins.size()
                                      << " plugins, " << frame.size() << " bytes, WebSocket send "
                                      << (sent ? "succeeded" : "failed (client disconnected or send error)");
    }
}

void ControlSession::sendCachedPluginCatalog() {
    std::vector<daw::PluginDescriptor> cached;
    if (daw::PluginScanCache::load(cached)) sendFrame(catalogFrame(cached, {}));
}

void registerPluginScanHandlers(HandlerTable& table) {
    table.add(MT::C2S_ScanPlugins, &ControlSession::handleScanPlugins);
    table.add(MT::C2S_SetPluginScanFolders, &ControlSession::handleSetPluginScanFolders);
    table.add(MT::C2S_SetPluginBlocklist, &ControlSession::handleSetPluginBlocklist);
}

}  // namespace daw::commands
