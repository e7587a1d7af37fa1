#pragma once
#include <string>
#include <string_view>

namespace hx {

enum class ReadResult { kOk, kNotFound, kError };

// Opens an existing regular file with `flags` (O_RDONLY or O_RDWR). Never
// waits: a FIFO or a device in place of a data file would hang the reader, so
// anything but a regular file is refused (errno EINVAL). -1 on failure with
// errno ENOENT when nothing is there.
int OpenRegularFile(const std::string& path, int flags);

// Reads a whole regular file. kNotFound only when the file does not exist;
// a FIFO, device or directory at `path` is kError.
ReadResult ReadWholeFile(const std::string& path, std::string& out);

// Replaces `path` with `data` in one rename: the old file stays intact until
// the new one is completely on disk, so a crash or a full disk loses nothing.
// `mode` applies to a newly created file; a replaced file keeps its mode
// unless `forceMode` is set (secrets must never inherit a looser one).
// Something other than a regular file at `path` (a FIFO, a device) is the
// user's and is never replaced: false.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644,
                     bool forceMode = false);

// Creates one directory; an existing directory is no error.
bool MakeDir(const std::string& path, unsigned mode = 0755);
// Creates a directory and its missing parents.
bool MakeDirs(const std::string& path, unsigned mode = 0755);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);

// A single plain path component that is safe to join below a directory: not
// empty, not hidden (no leading '.', so neither "." nor ".."), no '/' or '\\',
// no control character. Names that come from the wire or from files
// pass through this before they become file or directory names.
bool IsSafeFileName(std::string_view name);

// Removes from `dir` the temporaries of WriteFileAtomic ("<name>.hxtmp-<pid>")
// whose writing process no longer runs: a writer killed before its rename
// leaves one behind. A live writer's temporary stays. Returns how many went.
int RemoveDeadTemporaries(const std::string& dir);

}  // namespace hx

namespace hx {
// Moves a file whose load found it damaged to "<path>.damaged", or to the
// first free "<path>.damaged.2", ".3" … when earlier copies are there, so that
// a later save cannot destroy what the user had; no copy is ever replaced.
// Only a regular file moves; a FIFO or device stays where the user put it.
// True when nothing is left at `path` (moved, or no file there): only then
// may a save write it.
bool SetAsideDamaged(const std::string& path);
}  // namespace hx
