#include "persistence/small_stores.h"

namespace qm::persistence {

nlohmann::ordered_json RecentHost::toJson() const {
    nlohmann::ordered_json j;
    j["host"] = host;
    j["port"] = port;
    if (telemetryPort) j["telemetryPort"] = *telemetryPort;
    if (label) j["label"] = *label;
    return j;
}

std::vector<RecentHost> LastHostStore::recent() const {
    std::vector<RecentHost> out;
    try {
        auto text = store_.getString(kKey);
        if (!text || text->empty()) return {};
        auto doc = nlohmann::json::parse(*text);
        if (!doc.is_array()) return {};
        auto validPort = [](const nlohmann::json& v) -> std::optional<int> {
            if (!v.is_number_integer()) return std::nullopt;
            auto n = v.get<long long>();
            if (n < 1 || n > 65535) return std::nullopt;
            return static_cast<int>(n);
        };
        for (const auto& e : doc) {
            if (!e.is_object()) continue;
            auto h = e.find("host");
            auto p = e.find("port");
            if (h == e.end() || !h->is_string() || h->get<std::string>().empty() || p == e.end()) continue;
            auto port = validPort(*p);
            if (!port) continue;
            RecentHost r{h->get<std::string>(), *port, std::nullopt, std::nullopt};
            if (auto t = e.find("telemetryPort"); t != e.end()) r.telemetryPort = validPort(*t);
            if (auto l = e.find("label"); l != e.end() && l->is_string()) r.label = l->get<std::string>();
            out.push_back(std::move(r));
        }
    } catch (...) {
        return {};
    }
    return out;
}

}  // namespace qm::persistence
