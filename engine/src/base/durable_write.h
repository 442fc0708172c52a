#pragma once
// Whole-file replacement that survives crashes and power loss: a reader sees either the
// complete old file or the complete new one, never a mixture. Every engine store that
// rewrites a file goes through writeFileAtomically.

#include <filesystem>
#include <string>
#include <string_view>

namespace daw {

// Replaces `target` with exactly `content`. The bytes go to a temporary beside the target
// (created exclusively, never through a link), are synced, renamed over the target, and the
// folder is synced so the rename itself is on disk. Returns false with `error` naming the
// target and the reason when anything fails; the target is then left as it was. Does not
// create the target's folder.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view content, std::string& error);

// fsync of the folder that holds `file`, so a rename or create in it is on disk. Returns 0
// or the errno of the failure; file systems that cannot sync folders count as success.
int syncParentFolder(const std::filesystem::path& file);

// Creates `path` for writing with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC. Returns the
// descriptor or -1 with errno set.
int createExclusive(const std::filesystem::path& path, unsigned mode = 0644);

// Writes all of `size` bytes to `fd`; returns 0 or an errno (ENOSPC when the system gives
// none for a short write).
int writeAll(int fd, const void* data, std::size_t size);

// Copies `source` to `destination` through a temporary beside the destination and a rename,
// so a crash never leaves a half copy under the destination's name. With `replace` false an
// existing destination makes it fail with EEXIST. Returns 0 or an errno.
int copyFileDurably(const std::filesystem::path& source, const std::filesystem::path& destination, bool replace);

}  // namespace daw
