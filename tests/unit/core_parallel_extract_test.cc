#include "core/parallel_extract.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fakes/fakes.h"
#include "unit/zip_builder.h"

namespace ks {
namespace {

using namespace std::chrono_literals;

// Holds the opening of `held` until `awaited` has been written and closed:
// with two threads the later of two damaged entries then fails first, the
// order a fast small entry and a slow big one give in a real install.
class HoldingFs : public ForwardingFileSystem {
 public:
  HoldingFs(FileSystem& base, std::string held, std::string awaited)
      : ForwardingFileSystem(base), held_(std::move(held)), awaited_(std::move(awaited)) {}

  Result<std::unique_ptr<WriteFile>> openWrite(const std::string& path, WriteMode mode,
                                               int perm) override {
    if (path == held_) {
      std::unique_lock<std::mutex> lock(mu_);
      // Bounded only so that a broken extractAll fails the test instead of
      // hanging it.
      releasedByClose = cv_.wait_for(lock, 60s, [this] { return awaitedClosed_; });
    }
    auto f = ForwardingFileSystem::openWrite(path, mode, perm);
    if (!f || path != awaited_) return f;
    return std::unique_ptr<WriteFile>(new Signalling(std::move(*f), this));
  }

  bool releasedByClose = false;

 private:
  class Signalling : public WriteFile {
   public:
    Signalling(std::unique_ptr<WriteFile> f, HoldingFs* fs) : f_(std::move(f)), fs_(fs) {}
    Error write(const void* buf, size_t n) override { return f_->write(buf, n); }
    Error close() override {
      Error e = f_->close();
      {
        std::lock_guard<std::mutex> lock(fs_->mu_);
        fs_->awaitedClosed_ = true;
      }
      fs_->cv_.notify_all();
      return e;
    }

   private:
    std::unique_ptr<WriteFile> f_;
    HoldingFs* fs_;
  };

  const std::string held_, awaited_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool awaitedClosed_ = false;
};

// Six entries, some big enough to take many reads, unpacked from a zip file
// on disk into one directory that does not exist yet, so that the threads
// also race to make it.
TEST(ParallelExtract, ReportsTheFirstFailureInListOrder) {
  struct Case {
    const char* name;
    unsigned threads;
    std::vector<size_t> damaged;
    bool laterFailsFirst;  // hold entry 1 until entry 3 has failed
    long failed;           // the index reported, -1 for none
  };
  const Case cases[] = {
      {"all good", 4, {}, false, -1},
      {"one thread", 1, {1, 3}, false, 1},
      {"two threads, the later failure first", 2, {1, 3}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPlatform tp;
    std::vector<ZipItem> items;
    for (size_t i = 0; i < 6; ++i) {
      std::string data(i % 2 ? 300000 : 1000, '\0');
      for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * (i + 3)) >> 5);
      items.push_back({.name = std::to_string(i), .data = data});
      for (size_t d : c.damaged) {
        if (d == i) items.back().crc = 1;
      }
    }
    tp.temp.write("pkg.zip", buildZip(items));
    auto file = tp.nativeFs->openReadLocked(tp.temp.join("pkg.zip"));
    ASSERT_TRUE(file);
    auto zip = ZipArchive::open(std::move(*file));
    ASSERT_TRUE(zip);
    std::vector<extractJob> jobs;
    for (const ZipEntry& e : (*zip)->entries()) {
      jobs.push_back({&e, tp.temp.join("out/d/" + e.name)});
    }
    HoldingFs fs(*tp.nativeFs, c.laterFailsFirst ? jobs[1].dest : "", jobs[3].dest);
    Platform p{fs, tp.platform.paths, tp.console, tp.env, tp.clock, tp.host, tp.windows, *tp.http};

    const extractFailure f = extractAll(p, **zip, jobs, c.threads);

    if (c.failed < 0) {
      EXPECT_FALSE(f.err) << f.err.message();
    } else {
      ASSERT_TRUE(f.err);
      EXPECT_EQ(f.index, static_cast<size_t>(c.failed));
      EXPECT_EQ(f.err.message(), "контрольная сумма CRC-32 не совпала");
    }
    EXPECT_EQ(fs.releasedByClose, c.laterFailsFirst);
    // Every job before the failure is finished; one thread starts none after.
    const size_t whole = c.failed < 0 ? jobs.size() : static_cast<size_t>(c.failed);
    for (size_t i = 0; i < whole; ++i) {
      EXPECT_EQ(tp.temp.read("out/d/" + items[i].name), items[i].data) << i;
    }
    if (c.threads == 1 && c.failed >= 0) {
      for (size_t i = whole + 1; i < jobs.size(); ++i) {
        EXPECT_FALSE(tp.temp.exists("out/d/" + items[i].name)) << i;
      }
    }
  }
}

}  // namespace
}  // namespace ks
