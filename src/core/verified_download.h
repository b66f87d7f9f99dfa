// The package cache: puts a file with the expected size and SHA-256 at a
// path, reusing one that is already there, otherwise downloading it into
// "<path>.part" (resumed, retried) and renaming it into place, and hands it
// back open, checked through the handle it will be installed from.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/result.h"
#include "core/options.h"
#include "platform/platform.h"

namespace ks {

// A downloaded file whose size or SHA-256 is not the expected one. Found
// with is() through any number of wraps.
inline constexpr Sentinel ErrCorruptDownload{"скачанный пакет повреждён"};

// How many download attempts one package gets.
inline constexpr int kDownloadAttempts = 6;

// Checks an open file: its length against `expectedSize` (skipped when
// <= 0), then the SHA-256 of its bytes, read through this handle, against
// `expectedSHA256` (trimmed, any letter case). Returns a read error
// unchanged, or an error wrapping ErrCorruptDownload: "…: размер %d вместо
// %d" or "…: sha256 %s вместо %s". An empty expected hash never passes.
Error checkOpenFile(ReadFile& file, int64_t expectedSize, const std::string& expectedSHA256);

// checkOpenFile for the file at `path`; the open's error comes back
// unchanged (ErrNotExist for a missing file).
Error checkFile(FileSystem& fs, const std::string& path, int64_t expectedSize,
                const std::string& expectedSHA256);

// How often a run that finds the package's cache lock taken looks again.
inline constexpr Duration kCacheLockPoll = std::chrono::seconds(1);

// Makes `finalPath` hold the package and returns it open with
// FileSystem::openReadLocked, checked through that very handle: install from
// it, never by opening the path again, so that a file put in the package's
// place after its check is never the one installed.
//
// One run at a time works on a package's cache files: the lock
// finalPath + ".lock" is taken first (looking again every kCacheLockPoll
// while another run holds it, which is logged once) and held until this
// returns. Then: returns at once, with no request, when the file at
// finalPath already passes the check; otherwise makes up to
// kDownloadAttempts attempts into finalPath + ".part", waiting 2 s × the
// attempt number after a failed one (not after a failed check, which
// deletes the file), renames each complete part file into place and checks
// it there, and returns the first that passes.
//
// Returns the directory, lock, rename or open error unchanged, the
// context's error unchanged when it ends before an attempt, during a wait
// or while waiting for the lock, or "не удалось скачать пакет: %w" wrapping
// the last attempt's error (so ErrCorruptDownload is in it only when the
// last attempt's check failed). Logs each failed attempt and check through
// `log`. `progress` runs on the calling thread.
Result<std::unique_ptr<ReadFile>> downloadVerified(Platform& p, const Context& ctx,
                                                   const std::string& url,
                                                   const std::string& finalPath,
                                                   int64_t expectedSize,
                                                   const std::string& expectedSHA256,
                                                   const progressFn& progress, Log& log);

}  // namespace ks
