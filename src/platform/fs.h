// The file system, as the program uses it. Paths are UTF-8 in the
// platform's own form (see PathRules). Errors read "op path: system message",
// keep the OS code as kOsErrorCode, and are classified ErrNotExist when the
// file or a directory on its path does not exist.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace ks {

struct FileInfo {
  int64_t size = 0;
  bool isDir = false;
};

class ReadFile {
 public:
  virtual ~ReadFile() = default;
  // Reads up to n bytes at the current position; 0 means end of file.
  virtual Result<size_t> read(void* buf, size_t n) = 0;
  // Reads up to n bytes at `offset` without moving the position (used by
  // the zip reader); fewer than n only at the end of the file.
  virtual Result<size_t> readAt(uint64_t offset, void* buf, size_t n) = 0;
  virtual Result<int64_t> size() = 0;
};

class WriteFile {
 public:
  virtual ~WriteFile() = default;
  // Writes all of the bytes or fails.
  virtual Error write(const void* buf, size_t n) = 0;
  // Closes the file; further calls do nothing. The destructor closes too,
  // ignoring errors.
  virtual Error close() = 0;
};

// An advisory lock between processes; released when destroyed, and by the
// system when the process ends however it ends (a killed run never leaves
// a stale lock behind).
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// kCreateNew fails when the path exists already (O_EXCL, CREATE_NEW): for
// files that must never replace another, such as a secret key.
enum class WriteMode { kTruncate, kAppend, kCreateNew };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<std::unique_ptr<ReadFile>> openRead(const std::string& path) = 0;
  // Opens a file for reading that must stay the file it was when it was
  // checked: a package whose hash and signature are tested through this
  // handle and then unpacked through it. While the handle is open, Windows
  // lets others read the file but neither write, rename nor delete it
  // (FILE_SHARE_READ only), and the open itself fails while another handle
  // may write or delete it. POSIX has no such sharing; there the caller's
  // safety lies in reading everything through this one handle, which a
  // rename or a delete of the path does not affect.
  virtual Result<std::unique_ptr<ReadFile>> openReadLocked(const std::string& path) = 0;
  // Creates the file when missing with `perm` (where the system has modes).
  virtual Result<std::unique_ptr<WriteFile>> openWrite(const std::string& path,
                                                       WriteMode mode,
                                                       int perm) = 0;
  // Takes the exclusive lock of `path`, creating the file when missing (it
  // is never deleted: removing a lock file races with the next taker).
  // Returns a null lock, at once, while another holder has it, in this
  // process or another (flock / LockFileEx: every call opens its own
  // handle, so two calls of one process exclude each other too).
  virtual Result<std::unique_ptr<FileLock>> tryLock(const std::string& path) = 0;
  virtual Result<FileInfo> stat(const std::string& path) = 0;
  // Removes one file (or an empty directory).
  virtual Error remove(const std::string& path) = 0;
  // Removes a tree; a missing path is no error.
  virtual Error removeAll(const std::string& path) = 0;
  // Creates a directory with all missing parents; an existing directory is
  // no error.
  virtual Error mkdirAll(const std::string& path, int perm) = 0;
  // Renames, replacing an existing file at `to` (MoveFileExW with
  // MOVEFILE_REPLACE_EXISTING on Windows).
  virtual Error rename(const std::string& from, const std::string& to) = 0;
  // The user's temporary directory as the system reports it.
  virtual std::string tempDir() = 0;
};

}  // namespace ks
