// A FileSystem that forwards every call to another one; tests override the
// calls they want to change (the temporary directory, a failing rename).
#pragma once

#include <string>

#include "platform/fs.h"

namespace ks {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& base) : base_(base) {}

  Result<std::unique_ptr<ReadFile>> openRead(const std::string& path) override {
    return base_.openRead(path);
  }
  Result<std::unique_ptr<ReadFile>> openReadLocked(const std::string& path) override {
    return base_.openReadLocked(path);
  }
  Result<std::unique_ptr<WriteFile>> openWrite(const std::string& path, WriteMode mode,
                                               int perm) override {
    return base_.openWrite(path, mode, perm);
  }
  Result<std::unique_ptr<FileLock>> tryLock(const std::string& path) override {
    return base_.tryLock(path);
  }
  Result<FileInfo> stat(const std::string& path) override { return base_.stat(path); }
  Error remove(const std::string& path) override { return base_.remove(path); }
  Error removeAll(const std::string& path) override { return base_.removeAll(path); }
  Error mkdirAll(const std::string& path, int perm) override {
    return base_.mkdirAll(path, perm);
  }
  Error rename(const std::string& from, const std::string& to) override {
    return base_.rename(from, to);
  }
  std::string tempDir() override {
    return tempDirOverride.empty() ? base_.tempDir() : tempDirOverride;
  }

  std::string tempDirOverride;

 private:
  FileSystem& base_;
};

}  // namespace ks
