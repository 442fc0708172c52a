#pragma once

// Reads the shared golden frame files: <message>\t<fields JSON>\t<frame hex> per line.

#include "net/message_types.h"
#include "net/wire.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace golden {

struct Vector {
    std::string file;
    int line = 0;
    std::string name;
    std::uint8_t type = 0;
    bool known = false;
    std::string fieldsJson;
    daw::wire::Bytes frame;
};

inline std::optional<std::uint8_t> typeOfName(const std::string& name) {
    for (int id = 0; id < 256; ++id) {
        if (daw::wire::messageTypeName(static_cast<std::uint8_t>(id)) == name) return static_cast<std::uint8_t>(id);
    }
    return std::nullopt;
}

inline daw::wire::Bytes fromHex(const std::string& hex) {
    daw::wire::Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Missing file: empty list.
inline std::vector<Vector> load(const std::string& path) {
    std::vector<Vector> out;
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto t1 = line.find('\t');
        const auto t2 = line.rfind('\t');
        if (t1 == std::string::npos || t2 == t1) continue;
        Vector v;
        v.file = path;
        v.line = n;
        v.name = line.substr(0, t1);
        v.fieldsJson = line.substr(t1 + 1, t2 - t1 - 1);
        v.frame = fromHex(line.substr(t2 + 1));
        if (const auto type = typeOfName(v.name)) {
            v.type = *type;
            v.known = true;
        }
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace golden
