#include "core/verified_download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "fakes/fake_http.h"
#include "fakes/fakes.h"
#include "fakes/split_clock.h"
#include "releasesig/sha256.h"

namespace ks {
namespace {

std::string package(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

const std::string kPkg = package(5000);
const std::string kSum = *sha256Hex(kPkg);
constexpr const char* kFinal = "cache/KorvantaLauncher-1.4.0-windows-amd64.zip";
constexpr const char* kPart = "cache/KorvantaLauncher-1.4.0-windows-amd64.zip.part";
constexpr const char* kURL = "https://dl.example/KorvantaLauncher-1.4.0-windows-amd64.zip";

// A file system whose rename fails, to see that error come back unchanged.
class NoRenameFs : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  Error rename(const std::string&, const std::string& to) override {
    return Error::make("rename " + to + ": access denied");
  }
};

// The real file system, with the package's cache lock held by "another
// run" (a lock of our own on the same file) until the run under test has
// asked for it `releaseAfter` times; never released when that is 0.
class ContendedFs : public ForwardingFileSystem {
 public:
  ContendedFs(FileSystem& base, int releaseAfter)
      : ForwardingFileSystem(base), base_(base), releaseAfter_(releaseAfter) {}
  void hold(const std::string& path) {
    auto lock = base_.tryLock(path);
    ASSERT_TRUE(lock && *lock);
    held_ = std::move(*lock);
  }
  Result<std::unique_ptr<FileLock>> tryLock(const std::string& path) override {
    if (++asked == releaseAfter_) held_.reset();
    return base_.tryLock(path);
  }
  int asked = 0;

 private:
  FileSystem& base_;
  int releaseAfter_;
  std::unique_ptr<FileLock> held_;
};

// The real file system in a temporary directory, a scripted HTTP client and
// a clock on which the retry waits pass at once (and the watchdog never
// ticks).
struct VerifiedEnv {
  TempDir dir;
  std::unique_ptr<FileSystem> native = makeNativeFileSystem();
  NoRenameFs noRename{*native};
  RecordingConsole console;
  FakeEnvironment env;
  SplitClock clock;
  FakeHost host;
  RecordingWindows windows;
  FakeHttpClient http;
  RecordingLog log;
  Platform p{*native, nativePathRules(), console, env, clock, host, windows, http};
  Context ctx = Context::background(clock);
  int progressCalls = 0;
  progressFn progress = [this](int64_t, int64_t) { ++progressCalls; };

  // The outcome's error; on success the file handed back stays in `file`.
  Error run(int64_t size = 5000, const std::string& sum = kSum) {
    return runOn(p, size, sum);
  }
  Error runOn(Platform& on, int64_t size = 5000, const std::string& sum = kSum) {
    auto got = downloadVerified(on, ctx, kURL, dir.join(kFinal), size, sum, progress, log);
    if (!got) return got.error();
    file = std::move(*got);
    return {};
  }
  // Everything the handed-back file holds, read through it.
  std::string fileContent() {
    std::string out(8192, '\0');
    auto n = file->readAt(0, out.data(), out.size());
    out.resize(n ? *n : 0);
    return out;
  }
  std::unique_ptr<ReadFile> file;
  std::vector<Duration> waits() const { return clock.ownerSleeps(); }
};

FakeHttpReply good() { return FakeHttpReply::ok(kPkg); }
FakeHttpReply wrong() { return FakeHttpReply::ok(std::string(1000, 'x')); }
// Far more than the package, announced as such.
FakeHttpReply endless() {
  FakeHttpReply r;
  r.chunks.assign(1000, std::string(1000, 'z'));
  return r;
}
FakeHttpReply refused() { return FakeHttpReply::failing(Error::make("connection refused")); }

std::vector<Duration> seconds(std::initializer_list<int> s) {
  std::vector<Duration> out;
  for (int v : s) out.push_back(std::chrono::seconds(v));
  return out;
}

const char* const kWrongSize = "скачанный пакет повреждён: размер 1000 вместо 5000";

TEST(VerifiedDownloadTest, AttemptsChecksAndWaits) {
  struct Case {
    const char* name;
    std::vector<FakeHttpReply> replies;
    std::string wantErr;  // "" for success
    bool wantCorrupt;
    std::vector<Duration> wantWaits;
    std::vector<std::string> wantLog;  // checked when not empty
    size_t wantLogLines;
  };
  const std::string refusedLog = "download attempt %d failed: connection refused";
  const std::string wrongLog = std::string("download check failed (attempt %d): ") + kWrongSize;
  const Case cases[] = {
      {"good at once", {good()}, "", false, {}, {}, 0},
      {"refused, then good", {refused(), good()}, "", false, seconds({2}),
       {format(refusedLog, 1)}, 1},
      {"wrong, then good, without a wait", {wrong(), good()}, "", false, {},
       {format(wrongLog, 1)}, 1},
      {"always wrong: six downloads, no waits",
       {wrong(), wrong(), wrong(), wrong(), wrong(), wrong()},
       std::string("не удалось скачать пакет: ") + kWrongSize, true, {},
       {format(wrongLog, 1), format(wrongLog, 2), format(wrongLog, 3), format(wrongLog, 4),
        format(wrongLog, 5), format(wrongLog, 6)},
       6},
      {"unreachable: waits of 2 to 12 s, the last one too",
       {refused(), refused(), refused(), refused(), refused(), refused()},
       "не удалось скачать пакет: connection refused", false, seconds({2, 4, 6, 8, 10, 12}),
       {format(refusedLog, 1), format(refusedLog, 6)}, 6},
      {"wrong five times, then refused: the corruption is hidden",
       {wrong(), wrong(), wrong(), wrong(), wrong(), refused()},
       "не удалось скачать пакет: connection refused", false, seconds({12}), {}, 6},
      {"an endless body is cut and refused",
       {endless(), endless(), endless(), endless(), endless(), endless()},
       "не удалось скачать пакет: скачанный пакет повреждён: размер 5001 вместо 5000", true, {},
       {}, 6},
      {"refused five times, then wrong",
       {refused(), refused(), refused(), refused(), refused(), wrong()},
       std::string("не удалось скачать пакет: ") + kWrongSize, true, seconds({2, 4, 6, 8, 10}),
       {}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifiedEnv e;
    for (const FakeHttpReply& r : c.replies) e.http.push(r);

    Error err = e.run();

    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(e.dir.read(kFinal), kPkg);
      EXPECT_EQ(e.fileContent(), kPkg);
      EXPECT_FALSE(e.dir.exists(kPart));
    } else {
      EXPECT_EQ(err.message(), c.wantErr);
      EXPECT_EQ(is(err, ErrCorruptDownload), c.wantCorrupt);
      EXPECT_FALSE(e.dir.exists(kFinal));
    }
    EXPECT_EQ(e.http.calls(), static_cast<int>(c.replies.size()));
    // Every attempt after a failed check starts from an empty part file.
    for (const HttpRequest& req : e.http.requests()) {
      EXPECT_EQ(findHeader(req.headers, "Range"), "");
    }
    EXPECT_EQ(e.waits(), c.wantWaits);
    EXPECT_EQ(e.log.lines.size(), c.wantLogLines);
    if (c.wantLog.size() == c.wantLogLines) {
      EXPECT_EQ(e.log.lines, c.wantLog);
    } else if (!c.wantLog.empty()) {
      EXPECT_EQ(e.log.lines.front(), c.wantLog.front());
      EXPECT_EQ(e.log.lines.back(), c.wantLog.back());
    }
  }
}

TEST(VerifiedDownloadTest, CachedFileIsUsedWithoutARequest) {
  VerifiedEnv e;
  e.dir.write(kFinal, kPkg);
  EXPECT_FALSE(e.run());
  EXPECT_EQ(e.http.calls(), 0);
  EXPECT_EQ(e.progressCalls, 0);
  EXPECT_TRUE(e.log.lines.empty());
  EXPECT_TRUE(e.waits().empty());
}

TEST(VerifiedDownloadTest, WrongCachedFileIsReplaced) {
  VerifiedEnv e;
  e.dir.write(kFinal, std::string(5000, 'o'));
  e.http.push(good());
  EXPECT_FALSE(e.run());
  EXPECT_EQ(e.dir.read(kFinal), kPkg);
  EXPECT_EQ(e.http.calls(), 1);
  EXPECT_GT(e.progressCalls, 0);
}

TEST(VerifiedDownloadTest, WrongCachedFileStaysWhenEveryAttemptFails) {
  VerifiedEnv e;
  e.dir.write(kFinal, "old");
  for (int i = 0; i < 6; ++i) e.http.push(refused());
  EXPECT_TRUE(e.run());
  EXPECT_EQ(e.dir.read(kFinal), "old");
}

TEST(VerifiedDownloadTest, PartFilesFromEarlierRuns) {
  {
    SCOPED_TRACE("an interrupted part file is resumed");
    VerifiedEnv e;
    e.dir.write(kPart, kPkg.substr(0, 1000));
    FakeHttpReply r = FakeHttpReply::ok(kPkg.substr(1000), 206);
    e.http.push(r);
    EXPECT_FALSE(e.run());
    ASSERT_EQ(e.http.calls(), 1);
    EXPECT_EQ(findHeader(e.http.requests()[0].headers, "Range"), "bytes=1000-");
    EXPECT_EQ(e.dir.read(kFinal), kPkg);
    EXPECT_FALSE(e.dir.exists(kPart));
  }
  {
    SCOPED_TRACE("a complete part file and 416");
    VerifiedEnv e;
    e.dir.write(kPart, kPkg);
    e.http.push(FakeHttpReply::ok("", 416));
    EXPECT_FALSE(e.run());
    EXPECT_EQ(e.dir.read(kFinal), kPkg);
    EXPECT_FALSE(e.dir.exists(kPart));
    EXPECT_EQ(e.progressCalls, 0);
  }
}

TEST(VerifiedDownloadTest, ExpectedValues) {
  struct Case {
    const char* name;
    int64_t size;
    std::string sum;
    std::string body;
    bool wantOK;
  };
  std::string upper = kSum;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string longer = kPkg + "tail";
  const Case cases[] = {
      {"no size: the hash alone decides", 0, *sha256Hex(longer), longer, true},
      {"no size and a wrong hash", 0, kSum, longer, false},
      {"hash in capitals with blanks around", 5000, "  " + upper + "\t", kPkg, true},
      {"empty hash never passes", 5000, "", kPkg, false},
      {"blank hash never passes", 0, "  ", kPkg, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifiedEnv e;
    e.http.setHandler([&](const HttpRequest&) { return FakeHttpReply::ok(c.body); });
    Error err = e.run(c.size, c.sum);
    EXPECT_EQ(!err, c.wantOK) << err.message();
    if (!c.wantOK) {
      EXPECT_TRUE(is(err, ErrCorruptDownload));
      EXPECT_EQ(e.http.calls(), kDownloadAttempts);
    }
  }
}

TEST(VerifiedDownloadTest, CheckFileTexts) {
  TempDir dir;
  auto fs = makeNativeFileSystem();
  dir.write("f", std::string(1000, 'x'));
  const std::string f = dir.join("f");
  const std::string xSum = *sha256Hex(std::string(1000, 'x'));

  Error e1 = checkFile(*fs, f, 5000, kSum);
  EXPECT_EQ(e1.message(), kWrongSize);
  EXPECT_TRUE(is(e1, ErrCorruptDownload));

  Error e2 = checkFile(*fs, f, 1000, " ABC ");
  EXPECT_EQ(e2.message(), "скачанный пакет повреждён: sha256 " + xSum + " вместо  ABC ");
  EXPECT_TRUE(is(e2, ErrCorruptDownload));

  EXPECT_FALSE(checkFile(*fs, f, 1000, xSum));
  EXPECT_FALSE(checkFile(*fs, f, -1, xSum));

  Error missing = checkFile(*fs, dir.join("nothing"), 1000, xSum);
  EXPECT_TRUE(is(missing, ErrNotExist));
  EXPECT_FALSE(is(missing, ErrCorruptDownload));
}

TEST(VerifiedDownloadTest, ContextEnds) {
  {
    SCOPED_TRACE("the deadline passes during a wait");
    VerifiedEnv e;
    e.ctx = Context::background(e.clock).withTimeout(5s);
    for (int i = 0; i < 6; ++i) e.http.push(refused());
    Error err = e.run();
    // The error of the context itself, not "не удалось скачать пакет: …".
    EXPECT_EQ(err.sentinel(), &ErrDeadlineExceeded);
    EXPECT_EQ(err.message(), ErrDeadlineExceeded.text);
    EXPECT_EQ(e.http.calls(), 2);  // at 0 s and after the 2 s wait
    EXPECT_EQ(e.waits(), seconds({2, 3}));
  }
  {
    SCOPED_TRACE("cancelled before the first attempt");
    VerifiedEnv e;
    e.ctx.cancel();
    Error err = e.run();
    EXPECT_EQ(err.sentinel(), &ErrCanceled);
    EXPECT_EQ(e.http.calls(), 0);
  }
}

TEST(VerifiedDownloadTest, FileSystemFailuresComeBackUnchanged) {
  {
    SCOPED_TRACE("the cache directory cannot be made");
    VerifiedEnv e;
    e.dir.write("cache", "a file where the directory should be");
    Error err = e.run();
    EXPECT_TRUE(err);
    EXPECT_EQ(err.message().find("не удалось скачать"), std::string::npos);
    EXPECT_EQ(e.http.calls(), 0);
  }
  {
    SCOPED_TRACE("the rename fails");
    VerifiedEnv e;
    Platform p{e.noRename, nativePathRules(), e.console, e.env, e.clock,
               e.host,     e.windows,         e.http};
    e.http.push(good());
    Error err = e.runOn(p);
    EXPECT_EQ(err.message(), "rename " + e.dir.join(kFinal) + ": access denied");
    EXPECT_EQ(e.http.calls(), 1);
    EXPECT_EQ(e.dir.read(kPart), kPkg);  // kept for the next run
  }
}

// The file handed back is the one that was checked: whatever happens to
// the path afterwards (Windows refuses the swap while the file is open,
// POSIX lets it through), reading through the handle gives the package.
TEST(VerifiedDownloadTest, TheCheckedFileIsTheOneHandedBack) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "from the cache" : "downloaded");
    VerifiedEnv e;
    if (cached) e.dir.write(kFinal, kPkg);
    e.http.push(good());
    ASSERT_FALSE(e.run());
    e.dir.write("swap", std::string(5000, 'X'));
    const Error swapped = e.native->rename(e.dir.join("swap"), e.dir.join(kFinal));
    EXPECT_EQ(e.dir.read(kFinal), swapped ? kPkg : std::string(5000, 'X'));
    EXPECT_EQ(e.fileContent(), kPkg);
  }
}

// A second run on the same package waits for the first to let go of the
// cache, then takes what the first left; a run that cannot wait any longer
// ends with its context's error and touches nothing.
TEST(VerifiedDownloadTest, OneRunAtATimeUsesAPackagesCacheFiles) {
  {
    SCOPED_TRACE("released while waiting");
    VerifiedEnv e;
    ContendedFs fs(*e.native, 4);
    e.dir.write(kFinal, kPkg);  // what the other run downloaded
    fs.hold(e.dir.join(kFinal) + ".lock");
    Platform p{fs, nativePathRules(), e.console, e.env, e.clock, e.host, e.windows, e.http};
    ASSERT_FALSE(e.runOn(p));
    EXPECT_EQ(fs.asked, 4);
    EXPECT_EQ(e.waits(), std::vector<Duration>(3, kCacheLockPoll));
    EXPECT_EQ(e.http.calls(), 0);
    EXPECT_EQ(e.log.lines, std::vector<std::string>{"package cache in use by another run, "
                                                    "waiting: " +
                                                    e.dir.join(kFinal) + ".lock"});
  }
  {
    SCOPED_TRACE("never released");
    VerifiedEnv e;
    e.ctx = Context::background(e.clock).withTimeout(5s);
    ContendedFs fs(*e.native, 0);
    e.dir.write(kPart, kPkg.substr(0, 1000));  // the other run's download
    fs.hold(e.dir.join(kFinal) + ".lock");
    Platform p{fs, nativePathRules(), e.console, e.env, e.clock, e.host, e.windows, e.http};
    Error err = e.runOn(p);
    EXPECT_EQ(err.sentinel(), &ErrDeadlineExceeded);
    EXPECT_EQ(e.http.calls(), 0);
    EXPECT_EQ(e.dir.read(kPart), kPkg.substr(0, 1000));
    EXPECT_EQ(e.log.lines.size(), 1u);
  }
}

}  // namespace
}  // namespace ks
