// The download (one attempt, and the verified download around it) through
// the native HTTP client against the fault-injecting loopback server. Run
// the test binary under tests/servers/with_servers.sh; without it these
// tests skip. Time for the watchdog and the retry waits comes from a test
// clock, so nothing here waits for real minutes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "core/download_attempt.h"
#include "core/release_query.h"
#include "core/verified_download.h"
#include "fakes/fakes.h"
#include "fakes/split_clock.h"
#include "platform/native.h"
#include "releasesig/sha256.h"

namespace ks {
namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Port 1 (tcpmux) on the loopback address: nothing listens there on a test
// machine, so the connection is refused at once.
std::string refusedBase() { return "http://127.0.0.1:1"; }

class DownloadIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    base = envOr("KS_TEST_HTTP_URL");
    tlsBase = envOr("KS_TEST_HTTPS_URL");
    root = envOr("KS_TEST_SERVER_ROOT");
    if (base.empty() || root.empty()) {
      GTEST_SKIP() << "no test servers: run under tests/servers/with_servers.sh";
    }
    env.vars["SSL_CERT_FILE"] = envOr("KS_TEST_CA_FILE");
    http = makeNativeHttpClient(env);
    p = std::make_unique<Platform>(Platform{*fs, nativePathRules(), console, env, clock, host,
                                            windows, *http});
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name = format("dl-%s-%d.bin", info->name(), static_cast<int>(std::random_device()() % 100000));
    pkg = serve(name, 300 * 1024 + 123);
  }

  // Writes a file into the served directory; returns its content.
  std::string serve(const std::string& file, size_t size) {
    std::string data(size, '\0');
    std::mt19937 rng(static_cast<unsigned>(size));
    for (char& c : data) c = static_cast<char>(rng());
    std::ofstream(std::filesystem::path(root) / file, std::ios::binary) << data;
    return data;
  }

  std::string url(const std::string& query = "") const {
    return base + "/" + name + (query.empty() ? "" : "?" + query);
  }

  // The Range headers the server saw for this test's file, in order ("" for
  // none).
  std::vector<std::string> rangesSeen() {
    FakeEnvironment plain;
    auto direct = makeNativeHttpClient(plain);
    std::vector<std::string> out;
    auto resp = direct->get(Context::background(clock), HttpRequest{base + "/_requests", {}});
    if (!resp) return {"<" + resp.error().message() + ">"};
    std::string body;
    char buf[4096];
    for (;;) {
      auto n = (*resp)->read(buf, sizeof buf);
      if (!n || *n == 0) break;
      body.append(buf, *n);
    }
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return {"<bad json>"};
    for (const auto& r : j["requests"]) {
      const std::string path = r.value("path", "");
      if (path.rfind("/" + name, 0) != 0) continue;
      out.push_back(r["Range"].is_string() ? r["Range"].get<std::string>() : "");
      EXPECT_EQ(r["User-Agent"], userAgent());
    }
    return out;
  }

  Error attempt(const std::string& u, int64_t expected) {
    return downloadAttempt(*p, ctx, u, part, expected, [this](int64_t d, int64_t t) {
      calls.emplace_back(d, t);
    });
  }

  std::string base, tlsBase, root, name, pkg;
  TempDir dir;
  std::unique_ptr<FileSystem> fs = makeNativeFileSystem();
  RecordingConsole console;
  FakeEnvironment env;
  SplitClock clock;
  FakeHost host;
  RecordingWindows windows;
  RecordingLog log;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<Platform> p;
  Context ctx = Context::background(clock);
  std::string part = dir.join("pkg.part");
  std::vector<std::pair<int64_t, int64_t>> calls;
};

TEST_F(DownloadIntegration, RangeAnswers) {
  const int64_t size = static_cast<int64_t>(pkg.size());
  struct Case {
    const char* name;
    std::string partBefore;
    int64_t expected;
    std::string query;
    std::string wantRange;
    std::string wantErr;
    bool wantPart;  // the part file is then the whole package
  };
  const Case cases[] = {
      {"resume: 206", pkg.substr(0, 1000), size, "", "bytes=1000-", "", true},
      {"200 to a range", pkg.substr(0, 1000), size, "ignore_range=1", "bytes=1000-", "", true},
      {"fresh with gzip: length unknown", "", size, "gzip=1", "", "", true},
      {"complete part, 416", pkg, size, "", format("bytes=%d-", size), "", true},
      {"wrong part, 416", pkg + "more", 0, "", format("bytes=%d-", size + 4),
       "частичный файл не совпадает с сервером", false},
      {"404", "", size, "status=404", "", "download: http 404", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)fs->remove(part);
    if (!c.partBefore.empty()) dir.write("pkg.part", c.partBefore);
    const size_t before = rangesSeen().size();

    Error err = attempt(url(c.query), c.expected);

    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.wantErr);
    }
    const auto ranges = rangesSeen();
    ASSERT_EQ(ranges.size(), before + 1);
    EXPECT_EQ(ranges.back(), c.wantRange);
    if (c.wantPart) {
      EXPECT_TRUE(dir.read("pkg.part") == pkg) << "part file differs";
    } else if (c.wantErr.find("частичный") != std::string::npos) {
      EXPECT_FALSE(dir.exists("pkg.part"));
    }
  }
}

// A body longer than the expected size, however it comes (garbage after a
// body without a length, a length above the size, a small gzip body that
// inflates far past it), leaves at most one byte over the size on disk,
// and the size check then refuses the part file.
TEST_F(DownloadIntegration, SurplusNeverReachesTheDiskPastOneByte) {
  const int64_t size = static_cast<int64_t>(pkg.size());
  // Zeros compress about a thousandfold: a 32 MiB file travels as some
  // 32 KiB of gzip, far less than the size it is measured against.
  const std::string zerosName = "zeros-" + name;
  {
    std::ofstream out(std::filesystem::path(root) / zerosName, std::ios::binary);
    const std::string mib(1024 * 1024, '\0');
    for (int i = 0; i < 32; ++i) out << mib;
  }
  struct Case {
    const char* name;
    std::string partBefore;
    std::string url;
    int64_t expected;
    std::string wantRange;
  };
  const Case cases[] = {
      {"garbage after a body without a length", "", url("extra=1000000&nolength=1"), size, ""},
      {"resumed, garbage after a body without a length", pkg.substr(0, 1000),
       url("extra=1000000&nolength=1"), size, "bytes=1000-"},
      {"a length above the expected size", "", url(), size - 5000, ""},
      {"a length above the expected size, without a length", "", url("nolength=1"), size - 5000,
       ""},
      {"resumed, a body above the expected size", pkg.substr(0, 1000), url(), size - 5000,
       "bytes=1000-"},
      {"gzip inflating far past the size", "", base + "/" + zerosName + "?gzip=force", 256 * 1024,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)fs->remove(part);
    if (!c.partBefore.empty()) dir.write("pkg.part", c.partBefore);
    calls.clear();

    Error err = attempt(c.url, c.expected);

    EXPECT_FALSE(err) << err.message();
    auto st = fs->stat(part);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->size, c.expected + 1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::pair<int64_t, int64_t>(c.expected + 1, c.expected)));
    Error check = checkFile(*fs, part, c.expected, *sha256Hex(pkg));
    EXPECT_TRUE(is(check, ErrCorruptDownload)) << check.message();
    EXPECT_EQ(check.message(), format("скачанный пакет повреждён: размер %d вместо %d",
                                      c.expected + 1, c.expected));
  }
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(root) / zerosName, ignored);
}

TEST_F(DownloadIntegration, ResumeOverHttps) {
  if (tlsBase.empty()) GTEST_SKIP() << "no https server";
  dir.write("pkg.part", pkg.substr(0, 5000));
  ASSERT_FALSE(attempt(tlsBase + "/" + name, static_cast<int64_t>(pkg.size())));
  EXPECT_TRUE(dir.read("pkg.part") == pkg);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (std::pair<int64_t, int64_t>(pkg.size(), pkg.size())));
}

TEST_F(DownloadIntegration, BodyCutShort) {
  Error err = attempt(url("truncate_at=1000"), static_cast<int64_t>(pkg.size()));
  ASSERT_TRUE(err);
  EXPECT_EQ(dir.read("pkg.part"), pkg.substr(0, 1000));
}

TEST_F(DownloadIntegration, StallIsCancelledByTheWatchdog) {
  Error err;
  Interrupt finished;
  std::thread worker([&] {
    err = attempt(url("stall_after=1000"), static_cast<int64_t>(pkg.size()));
    finished.raise();
  });
  // Once the first bytes are in, move the watchdog's clock a tick at a time.
  for (int i = 0; i < 10000; ++i) {
    auto st = fs->stat(part);
    if ((st && st->size == 1000) || finished.raised()) break;
    std::this_thread::sleep_for(1ms);
  }
  int ticks = 0;
  while (ticks < 40 && clock.waitForOtherSleeps(ticks + 1, &finished)) {
    clock.advance(kStallTick);
    ++ticks;
  }
  if (!finished.raised()) ctx.cancel();
  worker.join();
  EXPECT_GE(ticks, 12);
  EXPECT_LE(ticks, 13);
  EXPECT_TRUE(is(err, ErrCanceled)) << err.message();
  EXPECT_EQ(dir.read("pkg.part"), pkg.substr(0, 1000));
}

TEST_F(DownloadIntegration, VerifiedDownloads) {
  const std::string sum = *sha256Hex(pkg);
  const int64_t size = static_cast<int64_t>(pkg.size());
  const std::string final = dir.join("cache/pkg.zip");

  {
    SCOPED_TRACE("resumed, checked and moved into place");
    dir.write("cache/pkg.zip.part", pkg.substr(0, 4096));
    auto got = downloadVerified(*p, ctx, url(), final, size, sum, nullptr, log);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(dir.read("cache/pkg.zip") == pkg);
    EXPECT_FALSE(dir.exists("cache/pkg.zip.part"));
    EXPECT_EQ(rangesSeen(), (std::vector<std::string>{"bytes=4096-"}));
  }
  {
    SCOPED_TRACE("the cached file is used without a request");
    ASSERT_TRUE(downloadVerified(*p, ctx, url(), final, size, sum, nullptr, log));
    EXPECT_EQ(rangesSeen().size(), 1u);
  }
  {
    SCOPED_TRACE("through a redirect");
    (void)fs->remove(final);
    ASSERT_TRUE(downloadVerified(*p, ctx, base + "/moved?redirect=" + url(), final, size, sum,
                                 nullptr, log));
    EXPECT_TRUE(dir.read("cache/pkg.zip") == pkg);
  }
  {
    SCOPED_TRACE("wrong content six times");
    (void)fs->remove(final);
    const size_t before = rangesSeen().size();
    Error err =
        downloadVerified(*p, ctx, url(), final, size, std::string(64, '0'), nullptr, log).error();
    EXPECT_TRUE(is(err, ErrCorruptDownload)) << err.message();
    const auto ranges = rangesSeen();
    ASSERT_EQ(ranges.size(), before + kDownloadAttempts);
    for (size_t i = before; i < ranges.size(); ++i) EXPECT_EQ(ranges[i], "");
    EXPECT_TRUE(clock.ownerSleeps().empty());
    EXPECT_FALSE(dir.exists("cache/pkg.zip"));
  }
}

TEST_F(DownloadIntegration, GarbageAfterABodyWithItsLengthIsNotTheBody) {
  // The length bounds the body: the garbage behind it never reaches the
  // file, and the package passes.
  const int64_t size = static_cast<int64_t>(pkg.size());
  ASSERT_FALSE(attempt(url("extra=1000000"), size));
  EXPECT_TRUE(dir.read("pkg.part") == pkg) << "part file differs";
}

TEST_F(DownloadIntegration, EndlessBodyFailsTheVerifiedDownloadAsCorrupt) {
  const int64_t size = static_cast<int64_t>(pkg.size());
  const std::string final = dir.join("cache/pkg.zip");
  Error err = downloadVerified(*p, ctx, url("extra=1000000&nolength=1"), final, size,
                               *sha256Hex(pkg), nullptr, log)
                  .error();
  EXPECT_TRUE(is(err, ErrCorruptDownload)) << err.message();
  EXPECT_EQ(err.message(),
            format("не удалось скачать пакет: скачанный пакет повреждён: размер %d вместо %d",
                   size + 1, size));
  // Every attempt started afresh, since each failed check deleted the part.
  EXPECT_EQ(rangesSeen(), std::vector<std::string>(kDownloadAttempts, ""));
  EXPECT_FALSE(dir.exists("cache/pkg.zip.part"));
  EXPECT_FALSE(dir.exists("cache/pkg.zip"));
  EXPECT_TRUE(clock.ownerSleeps().empty());
}

TEST_F(DownloadIntegration, ConnectionRefused) {
  const std::string final = dir.join("cache/pkg.zip");
  Error err = downloadVerified(*p, ctx, refusedBase() + "/" + name, final,
                               static_cast<int64_t>(pkg.size()), *sha256Hex(pkg), nullptr, log)
                  .error();
  ASSERT_TRUE(err);
  EXPECT_FALSE(is(err, ErrCorruptDownload));
  EXPECT_EQ(err.message().rfind("не удалось скачать пакет: ", 0), 0u) << err.message();
  std::vector<Duration> want;
  for (int s : {2, 4, 6, 8, 10, 12}) want.push_back(std::chrono::seconds(s));
  EXPECT_EQ(clock.ownerSleeps(), want);
  EXPECT_EQ(log.lines.size(), static_cast<size_t>(kDownloadAttempts));
}

}  // namespace
}  // namespace ks
