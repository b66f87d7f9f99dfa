#include "fakes/faulty_fs.h"

#include "base/format.h"

namespace ks {

void FaultyFileSystem::fail(Op op, const std::string& path, Error err, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_[{op, path}] = Fault{std::move(err), times};
}

void FaultyFileSystem::release(Op op, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.erase({op, path});
}

int FaultyFileSystem::calls(Op op, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = calls_.find({op, path});
  return it == calls_.end() ? 0 : it->second;
}

Error FaultyFileSystem::lockedError(const std::string& op, const std::string& path) {
  // ERROR_SHARING_VIOLATION
  return Error::make(format("%s %s: The process cannot access the file because it is being "
                            "used by another process.",
                            op, path))
      .withDetail(kOsErrorCode, 32);
}

Error FaultyFileSystem::notFoundError(const std::string& op, const std::string& path) {
  return Error::classified(format("%s %s: The system cannot find the file specified.", op, path),
                           ErrNotExist)
      .withDetail(kOsErrorCode, 2);
}

Error FaultyFileSystem::check(Op op, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  ++calls_[{op, path}];
  auto it = faults_.find({op, path});
  if (it == faults_.end()) return {};
  Error err = it->second.err;
  if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
  return err;
}

Result<std::unique_ptr<ReadFile>> FaultyFileSystem::openRead(const std::string& path) {
  if (Error e = check(Op::kOpenRead, path)) return e;
  return ForwardingFileSystem::openRead(path);
}

Result<std::unique_ptr<ReadFile>> FaultyFileSystem::openReadLocked(const std::string& path) {
  if (Error e = check(Op::kOpenRead, path)) return e;
  return ForwardingFileSystem::openReadLocked(path);
}

Result<std::unique_ptr<WriteFile>> FaultyFileSystem::openWrite(const std::string& path,
                                                               WriteMode mode, int perm) {
  if (Error e = check(Op::kOpenWrite, path)) return e;
  return ForwardingFileSystem::openWrite(path, mode, perm);
}

Result<FileInfo> FaultyFileSystem::stat(const std::string& path) {
  if (Error e = check(Op::kStat, path)) return e;
  return ForwardingFileSystem::stat(path);
}

Error FaultyFileSystem::remove(const std::string& path) {
  if (Error e = check(Op::kRemove, path)) return e;
  return ForwardingFileSystem::remove(path);
}

Error FaultyFileSystem::removeAll(const std::string& path) {
  if (Error e = check(Op::kRemoveAll, path)) return e;
  return ForwardingFileSystem::removeAll(path);
}

Error FaultyFileSystem::mkdirAll(const std::string& path, int perm) {
  if (Error e = check(Op::kMkdirAll, path)) return e;
  return ForwardingFileSystem::mkdirAll(path, perm);
}

Error FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  // Both ends count as a call, so a test sees every attempt on its file.
  Error a = check(Op::kRename, from);
  Error b = from == to ? Error() : check(Op::kRename, to);
  if (a) return a;
  if (b) return b;
  return ForwardingFileSystem::rename(from, to);
}

}  // namespace ks
