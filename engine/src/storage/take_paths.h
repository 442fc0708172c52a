#pragma once
// Where take files go: the next free "<stem>_<label>_take_NN.wav" of a take folder.

#include <filesystem>
#include <string>

namespace daw {

// Makes a user-given title usable as one file-name component: path separators, control
// characters and NUL become "_", and names that would mean "here" or "up" ("", ".", "..")
// become "_", so the result never leaves the folder it is joined to.
std::string sanitizeFileNameComponent(const std::string& name);

// Creates takesFolder/stem and returns the path of its next take file: stem + "_" + label +
// "_take_" + (largest number found + 1, at least two digits) + ".wav". Stem and label are
// sanitised first. File-system failures raise std::filesystem::filesystem_error.
std::filesystem::path scanTakeFolders(const std::string& takesFolder, const std::string& stem, const std::string& label);

}  // namespace daw
