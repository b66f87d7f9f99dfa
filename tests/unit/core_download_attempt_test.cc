#include "core/download_attempt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/format.h"
#include "core/release_query.h"
#include "core/verified_download.h"
#include "fakes/fake_http.h"
#include "fakes/fakes.h"
#include "fakes/split_clock.h"

namespace ks {
namespace {

using Calls = std::vector<std::pair<int64_t, int64_t>>;

// Bytes that differ from position to position, so a misplaced range shows.
std::string package(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

std::vector<std::string> chunked(const std::string& s, size_t size) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size(); i += size) out.push_back(s.substr(i, size));
  return out;
}

// The attempt against the real file system in a temporary directory, a
// scripted HTTP client and a clock that only the test moves.
struct AttemptEnv {
  TempDir dir;
  std::unique_ptr<FileSystem> fs = makeNativeFileSystem();
  RecordingConsole console;
  FakeEnvironment env;
  SplitClock clock;
  FakeHost host;
  RecordingWindows windows;
  FakeHttpClient http;
  Platform p{*fs, nativePathRules(), console, env, clock, host, windows, http};
  Context ctx = Context::background(clock);
  std::string part = dir.join("pkg.zip.part");
  Calls calls;
  progressFn progress = [this](int64_t d, int64_t t) { calls.emplace_back(d, t); };

  Error run(int64_t expected, const std::string& url = "https://dl.example/pkg.zip") {
    return downloadAttempt(p, ctx, url, part, expected, progress);
  }
  std::string rangeSent() const {
    auto reqs = http.requests();
    return reqs.empty() ? "<no request>" : findHeader(reqs.back().headers, "Range");
  }
};

const std::string kPkg = package(5000);
constexpr const char* kMissing = "<missing>";

FakeHttpReply reply(int status, const std::string& body, size_t chunk = 1000,
                    int64_t contentLength = FakeHttpReply::kFromChunks) {
  FakeHttpReply r;
  r.status = status;
  r.chunks = chunked(body, chunk);
  r.contentLength = contentLength;
  return r;
}

struct AttemptCase {
  const char* name;
  std::optional<std::string> partBefore;
  int64_t expected;
  FakeHttpReply answer;
  std::string wantRange;  // "" for none
  std::string wantErr;    // "" for success
  std::string wantPart;   // kMissing when there is none
  Calls wantFirstLast;    // the first and the last progress call; {} for none
};

TEST(DownloadAttemptTest, Answers) {
  const std::string head = kPkg.substr(0, 1000), rest = kPkg.substr(1000);
  const AttemptCase cases[] = {
      {"fresh download", std::nullopt, 5000, reply(200, kPkg), "", "", kPkg,
       {{1000, 5000}, {5000, 5000}}},
      {"206 resumes after the part file", head, 5000, reply(206, rest), "bytes=1000-", "", kPkg,
       {{2000, 5000}, {5000, 5000}}},
      {"200 to a range rewrites from the start", head, 5000, reply(200, kPkg), "bytes=1000-", "",
       kPkg, {{1000, 5000}, {5000, 5000}}},
      {"206 without a range starts afresh", std::nullopt, 5000, reply(206, kPkg), "", "", kPkg,
       {{1000, 5000}, {5000, 5000}}},
      {"part longer than the package is dropped", package(6000), 5000, reply(200, kPkg), "", "",
       kPkg, {{1000, 5000}, {5000, 5000}}},
      {"complete part and 416", kPkg, 5000, reply(416, ""), "bytes=5000-", "", kPkg, {}},
      {"416 without a known size deletes the part", head, 0, reply(416, ""), "bytes=1000-",
       "частичный файл не совпадает с сервером", kMissing, {}},
      {"416 to a short part deletes it", head, 5000, reply(416, ""), "bytes=1000-",
       "частичный файл не совпадает с сервером", kMissing, {}},
      {"416 without a range", std::nullopt, 5000, reply(416, ""), "", "download: http 416",
       kMissing, {}},
      {"404 leaves the part alone", head, 5000, reply(404, "not here"), "bytes=1000-",
       "download: http 404", head, {}},
      {"500", std::nullopt, 0, reply(500, ""), "", "download: http 500", kMissing, {}},
      {"no size and no length: total unknown", std::nullopt, 0, reply(200, kPkg, 1000, -1), "",
       "", kPkg, {{1000, 0}, {5000, 0}}},
      {"no size: total from the resumed bytes and the length", head, 0, reply(206, rest),
       "bytes=1000-", "", kPkg, {{2000, 5000}, {5000, 5000}}},
      {"body shorter than its length", std::nullopt, 0, reply(200, kPkg.substr(0, 2500), 1000, 4000),
       "", "оборванная загрузка: 2500 из 4000 байт", kPkg.substr(0, 2500), {{1000, 4000}}},
      {"resumed body shorter than its length", head, 5000,
       reply(206, kPkg.substr(1000, 3000), 1000, 4000), "bytes=1000-",
       "оборванная загрузка: 4000 из 5000 байт", kPkg.substr(0, 4000), {{2000, 5000}}},
      {"more than announced: one byte past the size is kept for the check", std::nullopt, 5000,
       reply(200, kPkg + "junk", 1000, 5000), "", "", kPkg + "j",
       {{1000, 5000}, {5001, 5000}}},
      {"more than announced, without a length", std::nullopt, 5000,
       reply(200, kPkg + "junk", 1000, -1), "", "", kPkg + "j", {{1000, 5000}, {5001, 5000}}},
      {"surplus in the chunk that completes the package", std::nullopt, 5000,
       reply(200, kPkg + "junk", 2500, 5004), "", "", kPkg + "j", {{2500, 5000}, {5001, 5000}}},
      {"surplus after a resume", kPkg.substr(0, 1000), 5000,
       reply(206, kPkg.substr(1000) + "junk", 1000, 4004), "bytes=1000-", "", kPkg + "j",
       {{2000, 5000}, {5001, 5000}}},
      {"surplus after a resume, without a length", kPkg.substr(0, 1000), 5000,
       reply(206, kPkg.substr(1000) + "junk", 1000, -1), "bytes=1000-", "", kPkg + "j",
       {{2000, 5000}, {5001, 5000}}},
      {"a body far past the expected size stops one byte after it", std::nullopt, 5000,
       reply(200, std::string(20000, 'x'), 1000, 20000), "", "", std::string(5001, 'x'),
       {{1000, 5000}, {5001, 5000}}},
      {"a far longer body in one chunk is cut at the cap", std::nullopt, 5000,
       reply(200, std::string(3 * 1024 * 1024, 'x'), 3 * 1024 * 1024, -1), "", "",
       std::string(5001, 'x'), {{5001, 5000}, {5001, 5000}}},
      {"a body exactly as long as the size is taken whole", std::nullopt, 5000,
       reply(200, kPkg, 5000, -1), "", "", kPkg, {{5000, 5000}, {5000, 5000}}},
      {"without an expected size the whole body is taken", std::nullopt, 0,
       reply(200, std::string(20000, 'x'), 1000, 20000), "", "", std::string(20000, 'x'),
       {{1000, 20000}, {20000, 20000}}},
      {"empty body", std::nullopt, 0, reply(200, ""), "", "", "", {{0, 0}}},
  };
  for (const AttemptCase& c : cases) {
    SCOPED_TRACE(c.name);
    AttemptEnv e;
    if (c.partBefore) e.dir.write("pkg.zip.part", *c.partBefore);
    e.http.push(c.answer);

    Error err = e.run(c.expected);

    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.wantErr);
    }
    EXPECT_EQ(e.rangeSent(), c.wantRange);
    EXPECT_EQ(e.dir.read("pkg.zip.part"), c.wantPart);
    if (c.wantFirstLast.empty()) {
      EXPECT_TRUE(e.calls.empty());
    } else {
      ASSERT_FALSE(e.calls.empty());
      EXPECT_EQ(e.calls.front(), c.wantFirstLast.front());
      EXPECT_EQ(e.calls.back(), c.wantFirstLast.back());
    }
  }
}

TEST(DownloadAttemptTest, SendsUserAgentAndNothingElse) {
  for (bool resume : {false, true}) {
    AttemptEnv e;
    if (resume) e.dir.write("pkg.zip.part", "abc");
    e.http.push(reply(200, kPkg));
    ASSERT_FALSE(e.run(5000));
    auto reqs = e.http.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].url, "https://dl.example/pkg.zip");
    HeaderList want{{"User-Agent", userAgent()}};
    if (resume) want.emplace_back("Range", "bytes=3-");
    EXPECT_EQ(reqs[0].headers, want);
  }
}

TEST(DownloadAttemptTest, FailuresKeepWhatArrived) {
  struct Case {
    const char* name;
    FakeHttpReply answer;
    std::string wantPart;
  };
  FakeHttpReply broken = reply(200, kPkg.substr(0, 3000), 1000, 5000);
  broken.bodyError = Error::make("connection reset");
  const Case cases[] = {
      {"the client fails", FakeHttpReply::failing(Error::make("connection refused")), "old"},
      {"the body breaks off", broken, kPkg.substr(0, 3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttemptEnv e;
    e.dir.write("pkg.zip.part", "old");
    e.http.push(c.answer);
    Error err = e.run(5000);
    ASSERT_TRUE(err);
    EXPECT_EQ(e.dir.read("pkg.zip.part"), c.wantPart);
  }
}

TEST(DownloadAttemptTest, PartFileThatCannotBeOpened) {
  AttemptEnv e;
  e.part = e.dir.join("no-such-dir/pkg.zip.part");
  e.http.push(reply(200, kPkg));
  Error err = e.run(5000);
  EXPECT_TRUE(is(err, ErrNotExist)) << err.message();
  EXPECT_TRUE(e.calls.empty());
}

TEST(DownloadAttemptTest, WithoutProgressCallback) {
  AttemptEnv e;
  e.progress = nullptr;
  e.http.push(reply(200, kPkg));
  EXPECT_FALSE(e.run(5000));
  EXPECT_EQ(e.dir.read("pkg.zip.part"), kPkg);
}

TEST(DownloadAttemptTest, LargeBodyInOneChunkIsCopiedWhole) {
  AttemptEnv e;
  const std::string big = package(3 * 1024 * 1024 + 17);
  e.http.push(reply(200, big, big.size()));
  EXPECT_FALSE(e.run(static_cast<int64_t>(big.size())));
  EXPECT_EQ(e.dir.read("pkg.zip.part"), big);
  ASSERT_FALSE(e.calls.empty());
  EXPECT_EQ(e.calls.back(), (std::pair<int64_t, int64_t>(big.size(), big.size())));
}

// A server whose body never ends (within reason: it gives up after
// kEndlessLimit bytes, so that a copy that does not stop fails the test
// instead of filling the disk). It counts what it handed out.
class EndlessHttp : public HttpClient {
 public:
  static constexpr int64_t kEndlessLimit = 64 * 1024 * 1024;

  EndlessHttp(int status, int64_t contentLength) : status_(status), length_(contentLength) {}
  Result<std::unique_ptr<HttpResponse>> get(const Context&, const HttpRequest& req) override {
    range = findHeader(req.headers, "Range");
    return std::unique_ptr<HttpResponse>(new Body(*this));
  }

  std::string range;
  int64_t served = 0;

 private:
  struct Body : HttpResponse {
    explicit Body(EndlessHttp& o) : owner(o) {}
    int status() const override { return owner.status_; }
    int64_t contentLength() const override { return owner.length_; }
    std::string header(const std::string&) const override { return ""; }
    Result<size_t> read(void* buf, size_t n) override {
      const int64_t left = kEndlessLimit - owner.served;
      if (static_cast<int64_t>(n) > left) n = static_cast<size_t>(left);
      std::memset(buf, 'z', n);
      owner.served += static_cast<int64_t>(n);
      return n;
    }
    EndlessHttp& owner;
  };
  int status_;
  int64_t length_;
};

TEST(DownloadAttemptTest, EndlessBodyNeverGrowsThePartPastOneByteOverTheSize) {
  constexpr int64_t kSize = 3 * 1024 * 1024 + 5;
  constexpr int64_t kResumed = 700 * 1024 + 3;
  struct Case {
    const char* name;
    int64_t resumed;
    int status;
    int64_t contentLength;
  };
  const Case cases[] = {
      {"fresh, no length", 0, 200, -1},
      {"fresh, a huge length", 0, 200, int64_t{1} << 40},
      {"resumed, no length", kResumed, 206, -1},
      {"resumed, a huge length", kResumed, 206, int64_t{1} << 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttemptEnv e;
    if (c.resumed > 0) e.dir.write("pkg.zip.part", std::string(c.resumed, 'r'));
    EndlessHttp endless(c.status, c.contentLength);
    Platform p{*e.fs, nativePathRules(), e.console, e.env, e.clock, e.host, e.windows, endless};
    Error err = downloadAttempt(p, e.ctx, "https://dl.example/pkg.zip", e.part, kSize,
                                e.progress);

    // The attempt itself succeeds: judging the surplus is the size check's
    // business, and it refuses the file as it would the whole body.
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(endless.range, c.resumed > 0 ? format("bytes=%d-", c.resumed) : "");
    auto st = e.fs->stat(e.part);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->size, kSize + 1);
    // Reading stopped there too: nothing was taken from the server and
    // dropped on the floor.
    EXPECT_EQ(endless.served, kSize + 1 - c.resumed);
    ASSERT_FALSE(e.calls.empty());
    EXPECT_EQ(e.calls.back(), (std::pair<int64_t, int64_t>(kSize + 1, kSize)));
    Error check = checkFile(*e.fs, e.part, kSize, std::string(64, '0'));
    EXPECT_TRUE(is(check, ErrCorruptDownload)) << check.message();
    EXPECT_EQ(check.message(),
              format("скачанный пакет повреждён: размер %d вместо %d", kSize + 1, kSize));
  }
}

// Wraps the scripted client so that every body read first moves the clock.
class PacedHttp : public HttpClient {
 public:
  PacedHttp(HttpClient& base, SplitClock& clock, Duration step)
      : base_(base), clock_(clock), step_(step) {}
  Result<std::unique_ptr<HttpResponse>> get(const Context& ctx,
                                            const HttpRequest& req) override {
    auto r = base_.get(ctx, req);
    if (!r) return r;
    return std::unique_ptr<HttpResponse>(new Paced(std::move(*r), clock_, step_));
  }

 private:
  struct Paced : HttpResponse {
    Paced(std::unique_ptr<HttpResponse> r, SplitClock& c, Duration s)
        : r(std::move(r)), clock(c), step(s) {}
    int status() const override { return r->status(); }
    int64_t contentLength() const override { return r->contentLength(); }
    std::string header(const std::string& n) const override { return r->header(n); }
    Result<size_t> read(void* buf, size_t n) override {
      if (!first) clock.advance(step);
      first = false;
      return r->read(buf, n);
    }
    std::unique_ptr<HttpResponse> r;
    SplitClock& clock;
    Duration step;
    bool first = true;
  };
  HttpClient& base_;
  SplitClock& clock_;
  Duration step_;
};

TEST(DownloadAttemptTest, ProgressThrottledOnTheContextClock) {
  AttemptEnv e;
  PacedHttp paced(e.http, e.clock, 10ms);
  Platform p{*e.fs, nativePathRules(), e.console, e.env, e.clock, e.host, e.windows, paced};
  e.http.push(reply(200, package(1000), 10));  // a chunk every 10 ms

  ASSERT_FALSE(downloadAttempt(p, e.ctx, "https://dl.example/pkg.zip", e.part, 1000, e.progress));

  // Chunks 0, 15, 30, ... 90 are 150 ms apart; then the final report.
  EXPECT_EQ(e.calls, (Calls{{10, 1000}, {160, 1000}, {310, 1000}, {460, 1000}, {610, 1000},
                            {760, 1000}, {910, 1000}, {1000, 1000}}));
}

// Runs an attempt on a worker thread while the test thread moves the
// watchdog's clock one tick at a time, once `ready` holds (polled in real
// time, up to 5 s). Returns how many ticks it took.
int tickUntilDone(AttemptEnv& e, int64_t expected, Error* out,
                  const std::function<bool()>& ready = [] { return true; }) {
  constexpr int maxTicks = 40;
  Interrupt finished;
  std::thread worker([&] {
    *out = e.run(expected);
    finished.raise();
  });
  for (int i = 0; i < 5000 && !ready(); ++i) std::this_thread::sleep_for(1ms);
  int ticks = 0;
  while (ticks < maxTicks && e.clock.waitForOtherSleeps(ticks + 1, &finished)) {
    e.clock.advance(kStallTick);
    ++ticks;
  }
  if (!finished.raised()) e.ctx.cancel();  // do not hang the suite on a bug
  worker.join();
  return ticks;
}

TEST(DownloadAttemptTest, SilentServerCancelledSixtySecondsAfterTheStart) {
  AttemptEnv e;
  FakeHttpReply r = reply(200, "", 1000, 5000);
  r.stallAfterChunks = true;  // headers, then nothing
  e.http.push(r);

  Error err;
  EXPECT_EQ(tickUntilDone(e, 5000, &err), 12);  // the twelfth silent tick
  EXPECT_TRUE(is(err, ErrCanceled)) << err.message();
  EXPECT_NE(err.message().find("нет новых данных 60 с"), std::string::npos) << err.message();
  EXPECT_FALSE(e.ctx.done());  // only the attempt's own request was cancelled
  EXPECT_EQ(e.dir.read("pkg.zip.part"), "");
}

TEST(DownloadAttemptTest, StalledTransferKeepsWhatArrived) {
  AttemptEnv e;
  e.dir.write("pkg.zip.part", kPkg.substr(0, 1000));
  FakeHttpReply r = reply(206, kPkg.substr(1000, 1500), 500, 4000);
  r.stallAfterChunks = true;
  e.http.push(r);

  Error err;
  // Twelve silent ticks after the one that saw the bytes, or after the
  // start when the bytes were copied before the watchdog first looked.
  const int ticks = tickUntilDone(e, 5000, &err, [&] {
    auto st = e.fs->stat(e.part);
    return st && st->size == 2500;
  });
  EXPECT_GE(ticks, 12);
  EXPECT_LE(ticks, 13);
  EXPECT_TRUE(is(err, ErrCanceled)) << err.message();
  EXPECT_EQ(e.dir.read("pkg.zip.part"), kPkg.substr(0, 2500));
  ASSERT_FALSE(e.calls.empty());
  EXPECT_EQ(e.calls.front(), (std::pair<int64_t, int64_t>(1500, 5000)));
}

TEST(DownloadAttemptTest, CallerCancelDuringCopyIsNotAStall) {
  AttemptEnv e;
  FakeHttpReply r = reply(200, kPkg.substr(0, 700), 700, 5000);
  r.stallAfterChunks = true;
  e.http.push(r);
  Error err;
  std::thread worker([&] { err = e.run(5000); });
  // Cancel once the first bytes are in the file and the copy waits for more.
  for (int i = 0; i < 5000; ++i) {
    auto st = e.fs->stat(e.part);
    if (st && st->size == 700) break;
    std::this_thread::sleep_for(1ms);
  }
  e.ctx.cancel();
  worker.join();
  EXPECT_TRUE(is(err, ErrCanceled));
  EXPECT_EQ(err.message().find("нет новых данных"), std::string::npos) << err.message();
  EXPECT_EQ(e.dir.read("pkg.zip.part"), kPkg.substr(0, 700));
}

TEST(DownloadAttemptTest, WatchdogEndsWithTheAttempt) {
  AttemptEnv e;
  e.http.push(reply(200, kPkg));
  ASSERT_FALSE(e.run(5000));
  const int sleeps = e.clock.otherSleeps();
  // Nothing is left ticking: moving time wakes no one and cancels nothing.
  e.clock.advance(10 * kStallLimit);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(e.clock.otherSleeps(), sleeps);
  EXPECT_FALSE(e.ctx.done());
}

// ---- countingWriter ----

// A clock the test sets by hand, to see the throttle's edges exactly.
class SetClock : public Clock {
 public:
  TimePoint now() const override { return now_; }
  CivilTime localTime() const override { return {}; }
  bool sleepUntil(TimePoint, Interrupt*) override { return false; }
  TimePoint now_ = TimePoint() + std::chrono::hours(5);
};

TEST(DownloadCounterTest, FirstChunkAlwaysReportedThenThrottled) {
  SetClock clock;
  std::vector<std::pair<int64_t, int64_t>> calls;
  countingWriter c(5000, [&](int64_t d, int64_t t) { calls.emplace_back(d, t); }, clock);
  c.done.store(1000);

  EXPECT_EQ(c.Write(10), 10u);  // the first chunk, whatever the time
  clock.now_ += 149ms;
  c.Write(10);  // too soon
  clock.now_ += 1ms;
  c.Write(10);  // exactly 150 ms after the last report: enough
  clock.now_ -= 10ms;
  c.Write(10);  // a clock that went back: no report
  clock.now_ += 160ms;
  c.Write(10);

  EXPECT_EQ(c.done.load(), 1050);
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{
                       {1010, 5000}, {1030, 5000}, {1050, 5000}}));
}

TEST(DownloadCounterTest, ChunksEvery10msReportedAbout150msApart) {
  SetClock clock;
  std::vector<int64_t> reported;
  countingWriter c(0, [&](int64_t d, int64_t) { reported.push_back(d); }, clock);
  for (int i = 0; i < 100; ++i) {
    c.Write(1);
    clock.now_ += 10ms;
  }
  // Chunks 0, 15, 30, ... 90 are 150 ms apart.
  EXPECT_EQ(reported, (std::vector<int64_t>{1, 16, 31, 46, 61, 76, 91}));
}

TEST(DownloadCounterTest, CountsWithoutCallback) {
  SetClock clock;
  countingWriter c(0, nullptr, clock);
  c.Write(7);
  c.Write(8);
  EXPECT_EQ(c.done.load(), 15);
}

// ---- stallWatchdog ----

// Runs stallWatchdog on its own thread against a SplitClock that the test
// thread advances one tick at a time.
class WatchdogRun {
 public:
  // `derive` makes the watchdog's child context from a root on the clock.
  explicit WatchdogRun(std::function<Context(const Context&)> derive =
                           [](const Context& root) { return root.withCancel(); })
      : root_(Context::background(clock_)),
        child_(derive(root_)),
        counter_(std::make_shared<countingWriter>(0, nullptr, clock_)),
        finish_(std::make_shared<Interrupt>()),
        start_(clock_.now()) {
    thread_ = std::thread([this] {
      stallWatchdog(counter_, finish_, child_, [this] {
        cancelledAfter_ = clock_.now() - start_;
        ++cancels_;
        child_.cancel();
      });
      ended_.raise();
    });
  }
  ~WatchdogRun() {
    finish_->raise();
    thread_.join();
  }

  // Lets `bytes` arrive before the next tick, then moves time to it. Returns
  // false once the watchdog has ended.
  bool tick(int64_t bytes) {
    if (!clock_.waitForOtherSleeps(++ticks_, &ended_)) return false;
    counter_->done.fetch_add(bytes);
    clock_.advance(kStallTick);
    return true;
  }
  bool waitEnded() {
    for (int i = 0; i < 5000 && !ended_.raised(); ++i) std::this_thread::sleep_for(1ms);
    return ended_.raised();
  }

  SplitClock clock_;
  Context root_;
  Context child_;
  std::shared_ptr<countingWriter> counter_;
  std::shared_ptr<Interrupt> finish_;
  TimePoint start_;
  Interrupt ended_;
  Duration cancelledAfter_{0};
  std::atomic<int> cancels_{0};
  int ticks_ = 0;
  std::thread thread_;
};

struct WatchdogCase {
  const char* name;
  // Bytes that arrive before each tick, tick by tick; the pattern repeats.
  std::vector<int64_t> pattern;
  int ticks;
  // Fake time from the start to the cancel, or 0 for no cancel.
  int cancelAfterSeconds;
};

TEST(DownloadWatchdogTest, CancelsAfterSixtySecondsWithoutBytes) {
  const WatchdogCase cases[] = {
      {"nothing ever arrives", {0}, 30, 60},
      {"three chunks, then silence", {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       40, 75},
      {"slow but steady: a chunk every 50 s", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 60, 0},
      {"a chunk before every twelfth tick", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 60, 0},
      {"a chunk before every thirteenth tick is too late", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       60, 60},
  };
  for (const WatchdogCase& c : cases) {
    SCOPED_TRACE(c.name);
    WatchdogRun run;
    int done = 0;
    for (int i = 0; i < c.ticks && run.tick(c.pattern[i % c.pattern.size()]); ++i) ++done;
    if (c.cancelAfterSeconds == 0) {
      EXPECT_EQ(done, c.ticks);
      EXPECT_EQ(run.cancels_.load(), 0);
      EXPECT_FALSE(run.child_.done());
    } else {
      ASSERT_TRUE(run.waitEnded());
      EXPECT_EQ(run.cancels_.load(), 1);
      EXPECT_EQ(run.cancelledAfter_, std::chrono::seconds(c.cancelAfterSeconds));
      EXPECT_TRUE(run.child_.done());
    }
  }
}

TEST(DownloadWatchdogTest, EndsWithoutCancelling) {
  {
    SCOPED_TRACE("the finish signal");
    WatchdogRun run;
    ASSERT_TRUE(run.tick(0));
    run.finish_->raise();
    EXPECT_TRUE(run.waitEnded());
    EXPECT_EQ(run.cancels_.load(), 0);
    EXPECT_FALSE(run.child_.done());
  }
  {
    SCOPED_TRACE("the caller's context is cancelled");
    WatchdogRun run;
    ASSERT_TRUE(run.clock_.waitForOtherSleeps(1));
    run.root_.cancel();
    EXPECT_TRUE(run.waitEnded());  // at once, without a tick
    EXPECT_EQ(run.cancels_.load(), 0);
  }
  {
    SCOPED_TRACE("the context's deadline passes");
    WatchdogRun run([](const Context& root) { return root.withTimeout(7s); });
    EXPECT_TRUE(run.tick(0));
    EXPECT_TRUE(run.tick(0));  // 10 s: past the deadline
    EXPECT_TRUE(run.waitEnded());
    EXPECT_EQ(run.cancels_.load(), 0);
  }
}

}  // namespace
}  // namespace ks
