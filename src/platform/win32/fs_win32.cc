#include "platform/win32/fs_win32.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/os_error_win32.h"
#include "platform/win32/wide_path_win32.h"

namespace ks {
namespace {

// ReadFile and WriteFile take a DWORD count; larger requests go in pieces.
constexpr size_t kMaxChunk = 1u << 30;

class WinReadFile : public ReadFile {
 public:
  WinReadFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinReadFile() override { ::CloseHandle(h_); }

  Result<size_t> read(void* buf, size_t n) override {
    auto r = readOnce(pos_, buf, n);
    if (r) pos_ += *r;
    return r;
  }

  Result<size_t> readAt(uint64_t offset, void* buf, size_t n) override {
    size_t got = 0;
    auto* p = static_cast<char*>(buf);
    while (got < n) {
      auto r = readOnce(offset + got, p + got, n - got);
      if (!r) return r.error();
      if (*r == 0) break;
      got += *r;
    }
    return got;
  }

  Result<int64_t> size() override {
    LARGE_INTEGER sz;
    if (!::GetFileSizeEx(h_, &sz)) return winError("stat", path_, ::GetLastError());
    return static_cast<int64_t>(sz.QuadPart);
  }

 private:
  // Every read names its offset. On a synchronous handle ReadFile with an
  // OVERLAPPED offset still moves the system's file pointer, so the
  // sequential position is kept here instead, and readAt leaves it alone.
  Result<size_t> readOnce(uint64_t offset, void* buf, size_t n) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(h_, buf, static_cast<DWORD>(std::min(n, kMaxChunk)), &got, &ov)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) return size_t{0};
      return winError("read", path_, err);
    }
    return static_cast<size_t>(got);
  }

  HANDLE h_;
  std::string path_;
  uint64_t pos_ = 0;
};

class WinWriteFile : public WriteFile {
 public:
  WinWriteFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinWriteFile() override { (void)close(); }

  Error write(const void* buf, size_t n) override {
    if (h_ == INVALID_HANDLE_VALUE) return winError("write", path_, ERROR_INVALID_HANDLE);
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
      DWORD wrote = 0;
      if (!::WriteFile(h_, p, static_cast<DWORD>(std::min(n, kMaxChunk)), &wrote, nullptr)) {
        return winError("write", path_, ::GetLastError());
      }
      if (wrote == 0) return winError("write", path_, ERROR_WRITE_FAULT);
      p += wrote;
      n -= wrote;
    }
    return {};
  }

  Error close() override {
    if (h_ == INVALID_HANDLE_VALUE) return {};
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(h)) return winError("close", path_, ::GetLastError());
    return {};
  }

 private:
  HANDLE h_;
  std::string path_;
};

// Attributes of a path, or INVALID_FILE_ATTRIBUTES with the error in *err.
DWORD attributesOf(const std::wstring& w, DWORD* err) {
  const DWORD a = ::GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) *err = ::GetLastError();
  return a;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// The parent of `path` for mkdirAll, or empty text when there is none to
// make ("C:\", "dir", "\\server\share" stop the walk by failing to shrink).
std::string parentOf(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && isSep(path[end - 1])) --end;
  while (end > 0 && !isSep(path[end - 1])) --end;
  while (end > 1 && isSep(path[end - 1]) && path[end - 2] != ':') --end;
  // What is left of "\\server" is separators only: nothing to make.
  if (std::all_of(path.begin(), path.begin() + end, isSep)) return {};
  return path.substr(0, end);
}


Result<std::unique_ptr<ReadFile>> openForReading(const std::string& path, DWORD share) {
  const HANDLE h = ::CreateFileW(widePath(path).c_str(), GENERIC_READ, share, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open", path, ::GetLastError());
  return std::unique_ptr<ReadFile>(new WinReadFile(h, path));
}

}  // namespace

Result<std::unique_ptr<ReadFile>> WinFileSystem::openRead(const std::string& path) {
  return openForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

Result<std::unique_ptr<ReadFile>> WinFileSystem::openReadLocked(const std::string& path) {
  // Without FILE_SHARE_WRITE and FILE_SHARE_DELETE the system refuses every
  // other open for writing or deletion, and so every rename of or over
  // the file, until this handle is closed: the checked bytes stay the bytes
  // that are read.
  return openForReading(path, FILE_SHARE_READ);
}

namespace {

class WinFileLock : public FileLock {
 public:
  explicit WinFileLock(HANDLE h) : h_(h) {}
  // Closing the handle releases its locks; so does the end of the process.
  ~WinFileLock() override { ::CloseHandle(h_); }

 private:
  HANDLE h_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> WinFileSystem::tryLock(const std::string& path) {
  const HANDLE h = ::CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open", path, ::GetLastError());
  OVERLAPPED ov{};
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    return std::unique_ptr<FileLock>(new WinFileLock(h));
  }
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
    return std::unique_ptr<FileLock>();
  }
  return winError("lock", path, err);
}

Result<std::unique_ptr<WriteFile>> WinFileSystem::openWrite(const std::string& path,
                                                            WriteMode mode, int perm) {
  // Append access without FILE_WRITE_DATA makes every WriteFile go to the
  // current end of the file, atomically, even with another process
  // appending at the same time.
  const DWORD access = mode == WriteMode::kAppend ? FILE_APPEND_DATA | SYNCHRONIZE
                                                  : GENERIC_WRITE;
  DWORD disposition = CREATE_ALWAYS;
  switch (mode) {
    case WriteMode::kTruncate: disposition = CREATE_ALWAYS; break;
    case WriteMode::kAppend: disposition = OPEN_ALWAYS; break;
    case WriteMode::kCreateNew: disposition = CREATE_NEW; break;
  }
  const DWORD attrs = (perm & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  const HANDLE h = ::CreateFileW(widePath(path).c_str(), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                 attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open", path, ::GetLastError());
  return std::unique_ptr<WriteFile>(new WinWriteFile(h, path));
}

Result<FileInfo> WinFileSystem::stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!::GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &d)) {
    return winError("stat", path, ::GetLastError());
  }
  const int64_t size = (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  const bool dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return FileInfo{dir ? 0 : size, dir};
}

Error WinFileSystem::remove(const std::string& path) {
  const std::wstring w = widePath(path);
  if (::DeleteFileW(w.c_str())) return {};
  DWORD err = ::GetLastError();
  DWORD attrErr = 0;
  const DWORD a = attributesOf(w, &attrErr);
  if (a == INVALID_FILE_ATTRIBUTES) return winError("remove", path, err);
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    if (::RemoveDirectoryW(w.c_str())) return {};
    return winError("remove", path, ::GetLastError());
  }
  if (a & FILE_ATTRIBUTE_READONLY) {
    // DeleteFileW refuses read-only files; the bit is cleared and put back
    // if the file still cannot go.
    if (::SetFileAttributesW(w.c_str(), a & ~FILE_ATTRIBUTE_READONLY)) {
      if (::DeleteFileW(w.c_str())) return {};
      err = ::GetLastError();
      ::SetFileAttributesW(w.c_str(), a);
    }
  }
  return winError("remove", path, err);
}

Error WinFileSystem::removeAll(const std::string& path) {
  if (path.empty()) return {};
  const std::wstring w = widePath(path);
  DWORD err = 0;
  const DWORD a = attributesOf(w, &err);
  if (a == INVALID_FILE_ATTRIBUTES) {
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return winError("remove", path, err);
  }
  // A junction or directory symbolic link is removed as the link itself;
  // following it would empty a directory elsewhere.
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Error first;
    WIN32_FIND_DATAW fd;
    const std::string prefix = path + (isSep(path.back()) ? "" : "\\");
    const HANDLE find = ::FindFirstFileExW(widePath(prefix + "*").c_str(), FindExInfoBasic,
                                           &fd, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view name(fd.cFileName);
        if (name == L"." || name == L"..") continue;
        Error e = removeAll(prefix + fromWide(name));
        if (e && !first) first = e;
      } while (::FindNextFileW(find, &fd));
      ::FindClose(find);
    }
    if (::RemoveDirectoryW(w.c_str())) return {};
    err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return first ? first : winError("remove", path, err);
  }
  if (Error e = remove(path)) {
    if (is(e, ErrNotExist)) return {};
    return e;
  }
  return {};
}

Error WinFileSystem::mkdirAll(const std::string& path, int perm) {
  const std::wstring w = widePath(path);
  DWORD err = 0;
  const DWORD a = attributesOf(w, &err);
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return {};
    return winError("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  if (::CreateDirectoryW(w.c_str(), nullptr)) return {};
  err = ::GetLastError();
  if (err == ERROR_PATH_NOT_FOUND) {
    const std::string parent = parentOf(path);
    if (!parent.empty() && parent.size() < path.size()) {
      if (Error e = mkdirAll(parent, perm)) return e;
      if (::CreateDirectoryW(w.c_str(), nullptr)) return {};
      err = ::GetLastError();
    }
  }
  if (err == ERROR_ALREADY_EXISTS) {
    // Another process may have made it in the meantime.
    DWORD ignored = 0;
    const DWORD now = attributesOf(w, &ignored);
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
  }
  return winError("mkdir", path, err);
}

Error WinFileSystem::rename(const std::string& from, const std::string& to) {
  // One MoveFileExW with MOVEFILE_REPLACE_EXISTING, the system's own
  // replacing rename. Unlike a move followed by ReplaceFileW it carries
  // nothing of the old file (attributes, ACL, creation time) over, and
  // there is one system error that explains a failure: ERROR_ACCESS_DENIED
  // when the destination is open without delete sharing (a running
  // program), read-only or a directory. No MOVEFILE_COPY_ALLOWED: a copy
  // across volumes is not atomic, and every rename here stays on one.
  if (::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return {};
  }
  return winError2("rename", from, to, ::GetLastError());
}

std::string WinFileSystem::tempDir() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(sizeof buf / sizeof buf[0], buf);
  if (n == 0 || n >= sizeof buf / sizeof buf[0]) return ".";
  std::wstring_view w(buf, n);
  while (w.size() > 1 && (w.back() == L'\\' || w.back() == L'/') && w[w.size() - 2] != L':') {
    w.remove_suffix(1);
  }
  return fromWide(w);
}

}  // namespace ks
