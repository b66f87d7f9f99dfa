#include "core/download_attempt.h"

#include <thread>
#include <vector>

#include "base/format.h"
#include "base/scope_exit.h"
#include "core/release_query.h"

namespace ks {
namespace {

// The body is copied through one buffer of this size, so memory stays flat
// whatever the package size. The HTTP client keeps up to 1 MiB buffered
// ahead; taking it in large pieces keeps the write calls few (a 1 GB package
// is about 4000 writes).
constexpr size_t kCopyChunk = 256 * 1024;

// Runs stallWatchdog on its own thread from construction until stop(), which
// raises the finish signal and joins: the thread never outlives the attempt.
class watchdogTask {
 public:
  watchdogTask(std::shared_ptr<const countingWriter> counter, const Context& child,
               std::function<void()> cancel)
      : finish_(std::make_shared<Interrupt>()),
        thread_(stallWatchdog, std::move(counter), finish_, child, std::move(cancel)) {}
  ~watchdogTask() { stop(); }
  watchdogTask(const watchdogTask&) = delete;
  watchdogTask& operator=(const watchdogTask&) = delete;

  void stop() {
    finish_->raise();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<Interrupt> finish_;
  std::thread thread_;
};

}  // namespace

size_t countingWriter::Write(size_t n) {
  const int64_t now_done =
      done.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed) +
      static_cast<int64_t>(n);
  if (progress) {
    const TimePoint now = clock->now();
    // A clock that went backwards gives a negative interval: no report.
    if (!last || now - *last >= kProgressInterval) {
      last = now;
      progress(now_done, total);
    }
  }
  return n;
}

void stallWatchdog(std::shared_ptr<const countingWriter> counter,
                   std::shared_ptr<Interrupt> finish, Context child,
                   std::function<void()> cancel) {
  // A cancel of the child (by the caller's context, say) wakes the wait at
  // once; a deadline is seen on the next tick.
  const uint64_t wakeId = child.onCancel([finish] { finish->raise(); });
  ScopeExit forget([&] { child.removeOnCancel(wakeId); });

  Clock& clock = child.clock();
  int64_t seen = counter->done.load(std::memory_order_relaxed);
  Duration stalled{0};
  TimePoint next = clock.now() + kStallTick;
  for (;;) {
    if (clock.sleepUntil(next, finish.get())) return;
    if (finish->raised() || child.done()) return;
    // The next tick is counted from this one, not from when we woke, so a
    // test clock that jumps ahead is seen tick by tick.
    next += kStallTick;
    const int64_t now_done = counter->done.load(std::memory_order_relaxed);
    if (now_done > seen) {
      seen = now_done;
      stalled = Duration{0};
      continue;
    }
    stalled += kStallTick;
    if (stalled >= kStallLimit) {
      cancel();
      return;
    }
  }
}

Error downloadAttempt(Platform& p, const Context& ctx, const std::string& url,
                      const std::string& partPath, int64_t expectedSize,
                      const progressFn& progress) {
  int64_t resumed = 0;
  if (Result<FileInfo> st = p.fs.stat(partPath); st && !st->isDir) resumed = st->size;
  if (expectedSize > 0 && resumed > expectedSize) {
    // Longer than the package can be: nothing in it is worth keeping.
    (void)p.fs.remove(partPath);
    resumed = 0;
  }

  // Declared first, so destroyed last: the child is cancelled after the
  // body and the file are closed.
  const Context child = ctx.withCancel();
  CancelOnExit cancelChild(child);

  HttpRequest req;
  req.url = url;
  req.headers.emplace_back("User-Agent", userAgent());
  if (resumed > 0) req.headers.emplace_back("Range", format("bytes=%d-", resumed));

  Result<std::unique_ptr<HttpResponse>> sent = p.http.get(child, req);
  if (!sent) return sent.error();
  std::unique_ptr<HttpResponse> body = std::move(*sent);

  const int status = body->status();
  if (resumed > 0 && status == 206) {
    // The server continues where the part file ends.
  } else if (resumed > 0 && status == 416) {
    // The server has nothing after our bytes. That proves the part file
    // complete only when we know how long the package is.
    if (expectedSize > 0 && expectedSize == resumed) return {};
    (void)p.fs.remove(partPath);
    return Error::make("частичный файл не совпадает с сервером");
  } else if (status < 200 || status > 299) {
    return errorf("download: http %d", status);
  } else {
    // A whole body (the server ignored the range, or none was asked for).
    resumed = 0;
  }

  Result<std::unique_ptr<WriteFile>> opened = p.fs.openWrite(
      partPath, resumed > 0 ? WriteMode::kAppend : WriteMode::kTruncate, 0644);
  if (!opened) return opened.error();
  std::unique_ptr<WriteFile> file = std::move(*opened);

  const int64_t contentLength = body->contentLength();
  int64_t total = expectedSize;
  if (expectedSize <= 0 && contentLength > 0) total = resumed + contentLength;

  auto counter = std::make_shared<countingWriter>(total, progress, ctx.clock());
  counter->done.store(resumed, std::memory_order_relaxed);

  // The watchdog's cancel also notes that it fired, so the error can say
  // why the transfer was cut.
  auto stalled = std::make_shared<std::atomic<bool>>(false);
  watchdogTask watchdog(counter, child, [child, stalled] {
    stalled->store(true, std::memory_order_relaxed);
    child.cancel();
  });

  std::vector<char> buf(kCopyChunk);
  bool overlong = false;
  for (;;) {
    // With a known size, no read may take more than the file can still
    // hold: one byte past the size is enough to prove the body wrong, so
    // an endless or highly compressed body never costs more disk than
    // that, and the chunk that crosses the size is cut at the cap.
    size_t want = buf.size();
    if (expectedSize > 0) {
      const int64_t room =
          expectedSize + 1 - counter->done.load(std::memory_order_relaxed);
      if (room < static_cast<int64_t>(want)) want = static_cast<size_t>(room);
    }
    Result<size_t> n = body->read(buf.data(), want);
    Error err = n.error();
    if (!err && *n == 0) break;
    // The counter sees a chunk only after the file took all of it.
    if (!err) err = file->write(buf.data(), *n);
    if (err) {
      if (stalled->load(std::memory_order_relaxed)) {
        return errorf("загрузка прервана: нет новых данных %d с: %w",
                      std::chrono::duration_cast<std::chrono::seconds>(kStallLimit).count(),
                      err);
      }
      return err;
    }
    counter->Write(*n);
    // A body longer than the signed size cannot be the package. Stop
    // instead of letting a faulty server fill the disk; the size check
    // that follows refuses the file (expected + 1 bytes) as it would the
    // whole body.
    if (expectedSize > 0 && counter->done.load(std::memory_order_relaxed) > expectedSize) {
      overlong = true;
      break;
    }
  }

  // The normal cleanups, in their order, but with the close checked: a
  // file whose last bytes did not reach the disk is no success.
  watchdog.stop();
  if (Error err = file->close()) return err;

  const int64_t got = counter->done.load(std::memory_order_relaxed);
  if (!overlong && contentLength > 0 && got < resumed + contentLength) {
    return errorf("оборванная загрузка: %d из %d байт", got, resumed + contentLength);
  }
  if (progress) progress(got, total);
  return {};
}

}  // namespace ks
