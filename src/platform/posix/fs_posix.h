#pragma once

#include "platform/fs.h"

namespace ks {

class PosixFileSystem : public FileSystem {
 public:
  Result<std::unique_ptr<ReadFile>> openRead(const std::string& path) override;
  // The same open file as openRead: nothing here can keep others from
  // changing a file, and a rename over the path leaves this handle on the
  // file that was opened.
  Result<std::unique_ptr<ReadFile>> openReadLocked(const std::string& path) override;
  // flock(2): tied to the open file, so it ends with the process.
  Result<std::unique_ptr<FileLock>> tryLock(const std::string& path) override;
  Result<std::unique_ptr<WriteFile>> openWrite(const std::string& path, WriteMode mode,
                                               int perm) override;
  Result<FileInfo> stat(const std::string& path) override;
  Error remove(const std::string& path) override;
  Error removeAll(const std::string& path) override;
  Error mkdirAll(const std::string& path, int perm) override;
  Error rename(const std::string& from, const std::string& to) override;
  std::string tempDir() override;
};

}  // namespace ks
