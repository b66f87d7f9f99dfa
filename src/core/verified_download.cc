#include "core/verified_download.h"

#include "base/format.h"
#include "base/strings.h"
#include "core/download_attempt.h"
#include "core/file_hash.h"

namespace ks {

namespace {

// The package's own file, open and checked, or why not.
Result<std::unique_ptr<ReadFile>> openChecked(FileSystem& fs, const std::string& path,
                                              int64_t expectedSize,
                                              const std::string& expectedSHA256) {
  Result<std::unique_ptr<ReadFile>> file = fs.openReadLocked(path);
  if (!file) return file.error();
  if (Error bad = checkOpenFile(**file, expectedSize, expectedSHA256)) return bad;
  return file;
}

// Waits for the cache lock of one package: two runs writing one part file
// would interleave their bytes. The holder is another run that is
// downloading or checking the same package; when it ends, its lock ends
// with it, and this run finds the package it left.
Result<std::unique_ptr<FileLock>> lockPackage(FileSystem& fs, const Context& ctx,
                                              const std::string& lockPath, Log& log) {
  bool told = false;
  for (;;) {
    Result<std::unique_ptr<FileLock>> lock = fs.tryLock(lockPath);
    if (!lock || *lock) return lock;
    if (!told) {
      log.logf("package cache in use by another run, waiting: %s", lockPath);
      told = true;
    }
    if (Error done = ctx.sleep(kCacheLockPoll)) return done;
  }
}

}  // namespace

Error checkOpenFile(ReadFile& file, int64_t expectedSize, const std::string& expectedSHA256) {
  if (expectedSize > 0) {
    Result<int64_t> size = file.size();
    if (!size) return size.error();
    // The hash of a file of the wrong length cannot match; spare the read.
    if (*size != expectedSize) {
      return errorf("%w: размер %d вместо %d", Error(ErrCorruptDownload), *size,
                    expectedSize);
    }
  }
  Result<fileDigest> sum = openFileDigest(file);
  if (!sum) return sum.error();
  // The bytes hashed are the ones that count: a file that changed length
  // since it was measured is as wrong as one that had the wrong length.
  if (expectedSize > 0 && sum->size != expectedSize) {
    return errorf("%w: размер %d вместо %d", Error(ErrCorruptDownload), sum->size,
                  expectedSize);
  }
  const std::string_view want = trimSpace(expectedSHA256);
  if (!want.empty() && equalFold(sum->sha256, want)) return {};
  return errorf("%w: sha256 %s вместо %s", Error(ErrCorruptDownload), sum->sha256,
                expectedSHA256);
}

Error checkFile(FileSystem& fs, const std::string& path, int64_t expectedSize,
                const std::string& expectedSHA256) {
  return openChecked(fs, path, expectedSize, expectedSHA256).error();
}

Result<std::unique_ptr<ReadFile>> downloadVerified(Platform& p, const Context& ctx,
                                                   const std::string& url,
                                                   const std::string& finalPath,
                                                   int64_t expectedSize,
                                                   const std::string& expectedSHA256,
                                                   const progressFn& progress, Log& log) {
  if (Error err = p.fs.mkdirAll(std::string(p.paths.dirName(finalPath)), 0755)) return err;
  Result<std::unique_ptr<FileLock>> lock = lockPackage(p.fs, ctx, finalPath + ".lock", log);
  if (!lock) return lock.error();

  if (auto cached = openChecked(p.fs, finalPath, expectedSize, expectedSHA256)) return cached;

  const std::string partPath = finalPath + ".part";
  Error last;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    if (ctx.done()) return ctx.err();
    if (Error err = downloadAttempt(p, ctx, url, partPath, expectedSize, progress)) {
      log.logf("download attempt %d failed: %v", attempt, err);
      // The wait follows the last attempt too; the context's end cuts it.
      if (Error done = ctx.sleep(std::chrono::seconds(2 * attempt))) return done;
      last = err;
      continue;
    }
    // The check reads the file in its final place, through the handle the
    // installation will read: checking the part file and then reopening
    // the renamed one would leave a moment in which the file could change
    // unseen. Windows' rename replaces the target anyway; the delete is for
    // systems whose rename might not.
    (void)p.fs.remove(finalPath);
    if (Error err = p.fs.rename(partPath, finalPath)) return err;
    Result<std::unique_ptr<ReadFile>> file =
        openChecked(p.fs, finalPath, expectedSize, expectedSHA256);
    if (file) return file;
    last = file.error();
    // A file with wrong content would only be resumed into more wrong
    // content: start the next attempt from nothing, at once.
    (void)p.fs.remove(finalPath);
    log.logf("download check failed (attempt %d): %v", attempt, last);
  }
  return errorf("не удалось скачать пакет: %w", last);
}

}  // namespace ks
