#include "core/parallel_extract.h"

#include <atomic>
#include <limits>
#include <thread>

#include "core/extract_entry.h"

namespace ks {

unsigned extractThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return n < 4 ? n : 4;
}

extractFailure extractAll(Platform& p, const ZipArchive& zip,
                          const std::vector<extractJob>& jobs, unsigned threads) {
  return extractAll(
      p, zip, jobs.size(), [&jobs](size_t i) { return jobs[i]; }, threads);
}

extractFailure extractAll(Platform& p, const ZipArchive& zip, size_t count,
                          const std::function<extractJob(size_t)>& jobAt, unsigned threads) {
  auto run = [&](size_t i) {
    const extractJob job = jobAt(i);
    return extractEntry(p, zip, *job.entry, job.dest);
  };
  if (threads <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) {
      if (Error e = run(i)) return {e, i};
    }
    return {};
  }

  // Jobs are handed out in list order from one counter, so when job k has
  // failed every job before k has been handed out and will be finished by
  // the join: scanning the slots afterwards finds the first failure in list
  // order.
  std::vector<Error> errors(count);
  std::atomic<size_t> next{0};
  std::atomic<size_t> firstFailed{std::numeric_limits<size_t>::max()};
  auto work = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count || i > firstFailed.load(std::memory_order_relaxed)) return;
      if (Error e = run(i)) {
        errors[i] = std::move(e);
        size_t seen = firstFailed.load(std::memory_order_relaxed);
        while (i < seen && !firstFailed.compare_exchange_weak(seen, i)) {
        }
      }
    }
  };

  const size_t n = threads < count ? threads : count;
  std::vector<std::thread> pool;
  pool.reserve(n - 1);
  for (size_t t = 1; t < n; ++t) pool.emplace_back(work);
  work();  // the calling thread is one of the workers
  for (std::thread& t : pool) t.join();

  for (size_t i = 0; i < count; ++i) {
    if (errors[i]) return {errors[i], i};
  }
  return {};
}

}  // namespace ks
