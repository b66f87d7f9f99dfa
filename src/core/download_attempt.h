// One resumable GET of a package into its part file, with a progress
// counter and a stall watchdog. No retries and no content check here: the
// verified download decides what a finished part file is worth.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "core/options.h"
#include "platform/platform.h"

namespace ks {

// How long the watchdog lets a download go without a new byte, and how
// often it looks.
inline constexpr Duration kStallLimit = std::chrono::seconds(60);
inline constexpr Duration kStallTick = std::chrono::seconds(5);
// The least time between two progress reports during a copy.
inline constexpr Duration kProgressInterval = std::chrono::milliseconds(150);

// Counts the bytes of one attempt and reports them, throttled, to the
// progress callback.
//
// `done` is the only member another thread may touch (the watchdog reads
// it); everything else belongs to the copying thread, on which the callback
// therefore always runs.
struct countingWriter {
  countingWriter(int64_t total, progressFn progress, Clock& clock)
      : total(total), progress(std::move(progress)), clock(&clock) {}

  // Bytes in the part file so far, the resumed ones included.
  std::atomic<int64_t> done{0};
  // The total for the callback; 0 or less means unknown.
  int64_t total;
  progressFn progress;
  // When the callback was last called; empty until the first report, so
  // the first chunk is always reported.
  std::optional<TimePoint> last;
  Clock* clock;

  // Counts a chunk the part file has taken and reports when at least
  // kProgressInterval has passed since the last report. Takes the whole
  // chunk and never fails.
  size_t Write(size_t n);
};

// The watchdog task of one attempt: every kStallTick it compares the
// counter with what it saw before, and calls `cancel` once kStallLimit has
// gone by without a new byte. It ends on `finish`, when `child` ends, or
// after cancelling. Ticks come from child's clock, so a test clock drives
// it. Runs on its own thread; shares only the counter's `done`, `finish`
// and the cancel.
void stallWatchdog(std::shared_ptr<const countingWriter> counter,
                   std::shared_ptr<Interrupt> finish, Context child,
                   std::function<void()> cancel);

// Downloads `url` into `partPath`, continuing after the bytes already there
// (a "Range" request) when the server agrees.
//
// `expectedSize` <= 0 means unknown. Success means the part file holds the
// whole body the server sent, or (a 416 answer to a resume) already held
// exactly `expectedSize` bytes; the content is not checked.
//
// With `expectedSize` > 0 the part file never grows past `expectedSize` + 1
// bytes (resumed bytes included), however long or compressed the body: the
// copy takes one byte past the size and stops. Such a body is wrong whatever
// follows, and the caller's size check refuses it, so the rest need not
// reach the disk.
//
// Fails with the client's error, "download: http %d", "частичный файл не
// совпадает с сервером" (the part file is then deleted), a file-system
// error, the copy's error (a stall wraps ErrCanceled; the end of `ctx`
// gives its error), or "оборванная загрузка: %d из %d байт" when the body
// ended before its Content-Length. Bytes written before a failure stay in
// the part file.
//
// `progress` (may be empty) runs on the calling thread with (bytes in the
// part file, total); blocks until the body has been copied; the watchdog
// thread has ended when this returns.
Error downloadAttempt(Platform& p, const Context& ctx, const std::string& url,
                      const std::string& partPath, int64_t expectedSize,
                      const progressFn& progress);

}  // namespace ks
