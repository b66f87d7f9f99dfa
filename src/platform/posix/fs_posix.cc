#include "platform/posix/fs_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/os_error_posix.h"

namespace ks {
namespace {

class PosixReadFile : public ReadFile {
 public:
  PosixReadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadFile() override { ::close(fd_); }

  Result<size_t> read(void* buf, size_t n) override {
    for (;;) {
      const ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return posixError("read", path_, errno);
    }
  }

  Result<size_t> readAt(uint64_t offset, void* buf, size_t n) override {
    size_t got = 0;
    auto* p = static_cast<char*>(buf);
    while (got < n) {
      const ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return posixError("read", path_, errno);
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }

  Result<int64_t> size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return posixError("stat", path_, errno);
    return static_cast<int64_t>(st.st_size);
  }

 private:
  int fd_;
  std::string path_;
};

class PosixWriteFile : public WriteFile {
 public:
  PosixWriteFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWriteFile() override { (void)close(); }

  Error write(const void* buf, size_t n) override {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return posixError("write", path_, errno);
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return {};
  }

  Error close() override {
    if (fd_ < 0) return {};
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return posixError("close", path_, errno);
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<ReadFile>> PosixFileSystem::openRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posixError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return posixError("open", path, EISDIR);
  }
  return std::unique_ptr<ReadFile>(new PosixReadFile(fd, path));
}

Result<std::unique_ptr<ReadFile>> PosixFileSystem::openReadLocked(const std::string& path) {
  return openRead(path);
}

namespace {

class PosixFileLock : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> PosixFileSystem::tryLock(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return posixError("open", path, errno);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return std::unique_ptr<FileLock>(new PosixFileLock(fd));
    }
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<FileLock>();
    return posixError("lock", path, err);
  }
}

Result<std::unique_ptr<WriteFile>> PosixFileSystem::openWrite(const std::string& path,
                                                              WriteMode mode, int perm) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (mode) {
    case WriteMode::kTruncate: flags |= O_TRUNC; break;
    case WriteMode::kAppend: flags |= O_APPEND; break;
    case WriteMode::kCreateNew: flags |= O_EXCL; break;
  }
  const int fd = ::open(path.c_str(), flags, perm);
  if (fd < 0) return posixError("open", path, errno);
  return std::unique_ptr<WriteFile>(new PosixWriteFile(fd, path));
}

Result<FileInfo> PosixFileSystem::stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return posixError("stat", path, errno);
  return FileInfo{static_cast<int64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

Error PosixFileSystem::remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int err = errno;
  if ((err == EISDIR || err == EPERM) && ::rmdir(path.c_str()) == 0) return {};
  return posixError("remove", path, err);
}

Error PosixFileSystem::removeAll(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? Error() : posixError("remove", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return posixError("remove", path, errno);
    return {};
  }
  Error first;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      Error err = removeAll(path + "/" + name);
      if (err && !first) first = err;
    }
    ::closedir(d);
  }
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
    return first ? first : posixError("remove", path, errno);
  }
  return {};
}

Error PosixFileSystem::mkdirAll(const std::string& path, int perm) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return posixError("mkdir", path, ENOTDIR);
  }
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error e = mkdirAll(path.substr(0, slash), perm)) return e;
  }
  if (::mkdir(path.c_str(), perm) != 0) {
    const int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return posixError("mkdir", path, err);
  }
  return {};
}

Error PosixFileSystem::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return posixError2("rename", from, to, errno);
  return {};
}

std::string PosixFileSystem::tempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? std::string(t) : std::string("/tmp");
}

}  // namespace ks
