// The Windows file system: W functions on UTF-16 paths, long paths through
// the \\?\ prefix, errors from the system's own messages.
#pragma once

#include "platform/fs.h"

namespace ks {

class WinFileSystem : public FileSystem {
 public:
  // Files are opened for reading with read, write and delete sharing, so
  // that reading a file never stops another program from replacing it.
  Result<std::unique_ptr<ReadFile>> openRead(const std::string& path) override;
  // Read sharing only: while the handle is open, the file can be neither
  // written, renamed, replaced nor deleted, and the open fails with a
  // sharing violation while another handle may do so.
  Result<std::unique_ptr<ReadFile>> openReadLocked(const std::string& path) override;
  // LockFileEx on the file's first byte, through a handle that shares
  // everything, so the lock file itself never stands in anyone's way.
  Result<std::unique_ptr<FileLock>> tryLock(const std::string& path) override;
  // Written files share reading and writing (two runs append to one log)
  // but not deletion. A `perm` without the owner's write bit gives a
  // read-only file.
  Result<std::unique_ptr<WriteFile>> openWrite(const std::string& path, WriteMode mode,
                                               int perm) override;
  Result<FileInfo> stat(const std::string& path) override;
  // Also removes a read-only file, as the other systems do.
  Error remove(const std::string& path) override;
  // Directory links (junctions, symbolic links) are removed, never followed.
  Error removeAll(const std::string& path) override;
  Error mkdirAll(const std::string& path, int perm) override;
  Error rename(const std::string& from, const std::string& to) override;
  // GetTempPathW without its trailing separator (a drive root keeps it).
  std::string tempDir() override;
};

}  // namespace ks
