// A file system that passes every call to another one, except those a test
// has chosen to fail: a rename or remove of one path fails with a chosen
// error, a few times or until the test releases it. Models a file that
// another process holds open, a directory that cannot be made, and so on.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/forwarding_fs.h"

namespace ks {

class FaultyFileSystem : public ForwardingFileSystem {
 public:
  enum class Op { kOpenRead, kOpenWrite, kStat, kRemove, kRemoveAll, kMkdirAll, kRename };

  explicit FaultyFileSystem(FileSystem& base) : ForwardingFileSystem(base) {}

  // From now on `op` on `path` fails with `err`: the next `times` calls, or
  // every call until release() when `times` is negative. A rename matches
  // when `path` is either its source or its destination, as a file held
  // open can neither be moved away nor replaced. Safe to use from several
  // threads, as installArchive unpacks on several.
  void fail(Op op, const std::string& path, Error err, int times = -1);
  void release(Op op, const std::string& path);
  // Calls of `op` naming `path` so far, failed ones included.
  int calls(Op op, const std::string& path) const;

  // Errors as the system would give them: a sharing violation (the file is
  // in use) and a missing file (classified ErrNotExist).
  static Error lockedError(const std::string& op, const std::string& path);
  static Error notFoundError(const std::string& op, const std::string& path);

  Result<std::unique_ptr<ReadFile>> openRead(const std::string& path) override;
  // Fails with the kOpenRead fault too: both are opens for reading.
  Result<std::unique_ptr<ReadFile>> openReadLocked(const std::string& path) override;
  Result<std::unique_ptr<WriteFile>> openWrite(const std::string& path, WriteMode mode,
                                               int perm) override;
  Result<FileInfo> stat(const std::string& path) override;
  Error remove(const std::string& path) override;
  Error removeAll(const std::string& path) override;
  Error mkdirAll(const std::string& path, int perm) override;
  Error rename(const std::string& from, const std::string& to) override;

 private:
  struct Fault {
    Error err;
    int remaining;  // negative: until released
  };
  // The injected error for this call, or none; counts the call.
  Error check(Op op, const std::string& path);

  mutable std::mutex mu_;
  std::map<std::pair<Op, std::string>, Fault> faults_;
  std::map<std::pair<Op, std::string>, int> calls_;
};

}  // namespace ks
