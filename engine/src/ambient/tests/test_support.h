#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ambient::test {

inline std::string fixtureStyles() { return std::string(QM_SOURCE_DIR) + "/engine/src/ambient/tests/fixtures/styles"; }
inline std::string shippedStyles() { return std::string(QM_SOURCE_DIR) + "/engine/src/ambient/styles"; }

// A fresh folder under the system temp folder, removed when the object goes away.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-ambient-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const { std::ofstream(path_ + "/" + name, std::ios::binary) << text; }

private:
    std::string path_;
};

}  // namespace ambient::test
