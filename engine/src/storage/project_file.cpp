#include "storage/project_file.h"

#include "base/durable_write.h"
#include "storage/project_document.h"

#include <fstream>
#include <iterator>
#include <limits>

using nlohmann::json;
namespace fs = std::filesystem;

namespace daw {
namespace {

bool readWholeFile(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool documentEqualsFile(const fs::path& path, const json& document) {
    std::string bytes;
    if (!readWholeFile(path, bytes)) return false;
    json existing = json::parse(bytes, nullptr, false);
    return !existing.is_discarded() && existing == document;
}

std::string errorText(int err) { return std::generic_category().message(err); }

// Whether `bytes` is a JSON object, and its top-level "formatVersion" (0 unless a
// non-negative integer). Checks the whole syntax without building the document, which
// matters for large projects saved over themselves.
class FormatProbe : public nlohmann::json_sax<json> {
public:
    bool isObject = false;
    std::uint64_t version = 0;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t v) override {
        value();
        if (depth_ == 1 && versionKey_) version = v;
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) isObject = true;
        value();
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1) versionKey_ = k == "formatVersion";
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        value();
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        isObject = false;
        return false;
    }

private:
    // Any value at the top level other than an unsigned number resets a "formatVersion" seen there.
    bool value() {
        if (depth_ == 1 && versionKey_) version = 0;
        return true;
    }
    int depth_ = 0;
    bool versionKey_ = false;
};

}  // namespace

bool ProjectFile::load(const fs::path& path, ProjectSnapshot& snapshot, std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        error = "Project file not found: " + path.string();
        return false;
    }
    try {
        std::string bytes;
        readWholeFile(path, bytes);
        const json document = json::parse(bytes);
        std::uint32_t version = 0;
        if (document.is_object()) {
            version = document.value("formatVersion", std::uint32_t{0});
            if (version > kNewestProjectFormat) {
                error = "This project was saved by a newer version of Quillmere (project format " +
                        std::to_string(version) + ", this version reads up to " +
                        std::to_string(kNewestProjectFormat) + "). Update the app to open it.";
                return false;
            }
        }
        ProjectSnapshot loaded = defaultSessionSettings();
        loaded.formatVersion = version;
        readProjectDocument(document, loaded);
        if (loaded.tracks.empty()) {
            error = "Project file has no tracks";
            return false;
        }
        snapshot = std::move(loaded);
        return true;
    } catch (const json::exception& e) {
        error = std::string("Malformed project file: ") + e.what();
        return false;
    }
}

bool ProjectFile::save(const fs::path& path, const ProjectSnapshot& snapshot, std::string& error) {
    const json document = buildProjectDocument(snapshot);
    const std::uint32_t N = document.at("formatVersion").get<std::uint32_t>();
    const bool isAutosave = path.filename() == fs::path("autosave.dawproj");
    const std::string P = path.string();

    if (isAutosave) {
        const fs::path folder = path.parent_path();
        if (documentEqualsFile(folder / "project.dawproj", document)) return true;
        if (documentEqualsFile(path, document)) return true;
    }

    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::string bytes;
        if (!readWholeFile(path, bytes)) {
            error = "Not saving over " + P + ": the existing file cannot be read";
            return false;
        }
        FormatProbe probe;
        const bool parsed = json::sax_parse(bytes, &probe);
        if (parsed && probe.isObject) {
            const std::uint64_t version =
                std::min<std::uint64_t>(probe.version, std::numeric_limits<std::uint32_t>::max());
            if (version > kNewestProjectFormat) {
                error = "Not saving over " + P + ": it was written by a newer version of Quillmere (project format " +
                        std::to_string(version) + ")";
                return false;
            }
            if (version < N && !isAutosave) {
                const fs::path backup = P + ".v" + std::to_string(version) + ".bak";
                if (!fs::exists(backup, ec)) {
                    // The first backup of a version stays: a later save never replaces it.
                    const int err = copyFileDurably(path, backup, false);
                    if (err != 0 && err != EEXIST) {
                        error = "Not saving over " + P + ": the backup " + backup.filename().string() +
                                " could not be written (" + errorText(err) + ")";
                        return false;
                    }
                }
            }
        } else {
            fs::path copy = P + ".corrupt";
            int err;
            if (isAutosave) {
                err = copyFileDurably(path, copy, true);
            } else {
                for (unsigned n = 1;; ++n) {
                    err = fs::exists(copy, ec) ? EEXIST : copyFileDurably(path, copy, false);
                    if (err != EEXIST) break;
                    copy = P + ".corrupt" + std::to_string(n);
                }
            }
            if (err != 0) {
                error = "Not saving over " + P + ": it is not a readable project and could not be kept as " +
                        copy.filename().string() + " (" + errorText(err) + ")";
                return false;
            }
        }
    }
    return writeFileAtomically(path, dumpDocument(document), error);
}

}  // namespace daw
