// Runs that end abnormally or overlap: a run killed half-way (the user or
// the system ending the installer's process) and the run after it, and two
// runs at the same time sharing the temporary directory (package cache and
// run log). What counts is what the next run leaves: the release installed
// and nothing else in the install directory or the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/strings.h"
#include "e2e/e2e_harness.h"
#include "platform/native.h"

namespace ks::e2e {
namespace {

const char* const kSelf = "KorvantaLauncher-1.4.0-windows-amd64.exe";
const char* const kZip = "KorvantaLauncher-1.4.0-windows-amd64.zip";

// Bytes that do not compress, so the package is about as large as its
// content and its download lasts under the server's slow_ms.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The launcher's files plus `extra` stored files of `each` bytes.
std::vector<ZipItem> bigLauncher(int extra, size_t each, const std::string& version = "1.4.0") {
  std::vector<ZipItem> files = launcherFiles(version);
  for (int i = 0; i < extra; ++i) {
    files.push_back({.name = "blobs/blob" + std::to_string(i) + ".bin",
                     .data = noise(each, static_cast<unsigned>(i + 1)),
                     .deflate = false});
  }
  return files;
}

class KilledRunE2e : public InstallE2e {
 protected:
  std::string cachedZip() { return cacheDir() + sep() + kZip; }
  std::string partFile() { return cachedZip() + ".part"; }

  int64_t sizeOf(const std::string& path) {
    auto st = makeNativeFileSystem()->stat(path);
    return st ? st->size : -1;
  }

  // Polls `ready` while the child runs, for at most `limit` polls of
  // `every` (a bound against a hang, not a measurement). False when the
  // child ended first or the bound was reached.
  template <typename Ready>
  bool waitFor(ChildProcess& child, Ready ready, int limit = 6000,
               std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    for (int i = 0; i < limit; ++i) {
      if (ready()) return true;
      if (child.wait(every)) return ready();
    }
    return false;
  }

  // A finished run that installed 1.4.0 and left only the package's files
  // and the verified package in the cache.
  void expectCleanInstall(const ProcessResult& r, const std::vector<ZipItem>& files) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << logText();
    EXPECT_EQ(readFile(resultPath_), resultFileBytes("1.4.0", "amd64", 0, "", ""));
    // No staging directory, no ".old" backups: exactly the package.
    EXPECT_EQ(tree(installDir_), expectedTree(files));
    // The verified package, beside any older one, and no part file.
    std::map<std::string, std::string> cache = tree(cacheDir());
    EXPECT_EQ(cache[kZip], fileDigest(readFile(workDir_ + sep() + kZip)));
    for (const auto& [name, digest] : cache) EXPECT_FALSE(hasSuffix(name, ".part")) << name;
  }
};

TEST_F(KilledRunE2e, AKilledDownloadIsResumedByTheNextRun) {
  const auto files = bigLauncher(3, 1024 * 1024);
  const std::string api = publish("1.4.0", files, httpUrl_);
  const int64_t packageSize = sizeOf(workDir_ + sep() + kZip);
  ASSERT_GT(packageSize, 3 * 1024 * 1024);
  // 16 KiB every 20 ms: the download lasts seconds, time enough to kill it
  // in the middle.
  setPackageQuery("slow_ms=20");

  auto child = ChildProcess::start(installSpec(api, kSelf));
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_TRUE(waitFor(**child, [&] { return sizeOf(partFile()) >= 64 * 1024; }))
      << (*child)->result().out << logText();
  (*child)->kill();
  const ProcessResult killed = (*child)->result();
  EXPECT_TRUE(killed.killed);
  EXPECT_FALSE(fileExists(resultPath_));
  const int64_t kept = sizeOf(partFile());
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, packageSize);
  EXPECT_FALSE(fileExists(cachedZip()));

  setPackageQuery("");
  const ProcessResult r = install(api, kSelf);
  expectCleanInstall(r, files);
  // The second run asked only for the rest of the package.
  const std::string want = "bytes=" + std::to_string(kept) + "-";
  const auto seen = serverRequestRanges();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                          [&](const auto& q) {
                            return q.first == "/packages/" + std::string(kZip) &&
                                   q.second == want;
                          }))
      << "no request for the package with Range " << want;
  for (const std::string& m : logMessages(logText())) {
    EXPECT_FALSE(hasPrefix(m, "MALFORMED")) << m;
  }
}

// A run killed while it unpacks leaves a staging directory; one killed
// while it replaces leaves ".old" backups and files of both releases. Each
// kill waits for that state to appear, and the state is checked again once
// the run is dead, so the next run is shown to clean up what really was
// left behind, not what a kill that came too early or too late left.
TEST_F(KilledRunE2e, ARunKilledWhileInstallingIsCleanedUpByTheNextRun) {
  struct Case {
    const char* name;
    std::string leftOver;  // below the install directory
  };
  const Case cases[] = {
      {"while unpacking", ".setup-staging"},
      {"while replacing", "Korvanta Launcher.exe.old"},
  };
  // Many files in both releases, so that unpacking and replacing each
  // last long enough to be caught.
  const auto old = bigLauncher(1500, 2048, "1.3.0");
  const auto files = bigLauncher(1500, 2048);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string leftOver = installDir_ + sep() + c.leftOver;
    std::string api;
    bool caught = false;
    // A busy machine can hold the poll back for a whole phase, and the run
    // then ends before it is seen there: that proves nothing either way,
    // so it is tried again from the older release.
    for (int attempt = 1; attempt <= 3 && !caught; ++attempt) {
      api = publish("1.3.0", old, httpUrl_);
      // An installer name without a version, so that 1.3.0 is taken.
      ASSERT_EQ(install(api, "KorvantaLauncherSetup.exe").exitCode, 0) << logText();

      api = publish("1.4.0", files, httpUrl_);
      auto child = ChildProcess::start(installSpec(api, kSelf));
      ASSERT_TRUE(child) << child.error().message();
      caught = waitFor(**child, [&] { return fileExists(leftOver); }, 60000,
                       std::chrono::milliseconds(1));
      (*child)->kill();
      // A run that ended between the poll and the kill was not caught.
      caught = caught && (*child)->result().killed;
      if (!caught) continue;
      ASSERT_TRUE(fileExists(leftOver)) << "the killed run left no " << c.leftOver;
    }
    ASSERT_TRUE(caught) << "no run was caught with " << c.leftOver << "\n" << logText();

    const ProcessResult r = install(api, kSelf);
    expectCleanInstall(r, files);
  }
}

// The package's cache lock keeps the second run off the part file until the
// first has its package; the second then takes the same file.
TEST_F(KilledRunE2e, TwoRunsAtOnceShareTheCacheAndTheLog) {
  const auto files = bigLauncher(2, 512 * 1024);
  const std::string api = publish("1.4.0", files, httpUrl_);
  setPackageQuery("slow_ms=5");

  const std::string secondDir = temp_.join("install2");
  const std::string secondResult = nativePathRules().join(workDir_, "result2.ini");
  ProcessSpec first = installSpec(api, kSelf);
  ProcessSpec second = first;
  for (std::string& a : second.args) {
    if (a == installDir_) a = secondDir;
    if (a == resultPath_) a = secondResult;
  }
  auto a = ChildProcess::start(first);
  auto b = ChildProcess::start(second);
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  ASSERT_TRUE((*a)->wait(std::chrono::minutes(2)));
  ASSERT_TRUE((*b)->wait(std::chrono::minutes(2)));
  const ProcessResult ra = (*a)->result(), rb = (*b)->result();

  EXPECT_EQ(ra.exitCode, 0) << ra.out << ra.err << logText();
  EXPECT_EQ(rb.exitCode, 0) << rb.out << rb.err << logText();
  EXPECT_EQ(readFile(resultPath_), resultFileBytes("1.4.0", "amd64", 0, "", ""));
  EXPECT_EQ(readFile(secondResult), resultFileBytes("1.4.0", "amd64", 0, "", ""));
  EXPECT_EQ(tree(installDir_), expectedTree(files));
  EXPECT_EQ(tree(secondDir), expectedTree(files));

  // Every line of both runs, each whole: both first lines and both last.
  const auto log = logMessages(logText());
  for (const std::string& m : log) EXPECT_FALSE(hasPrefix(m, "MALFORMED")) << m;
  const std::string firstA = firstLogLine(kSelf);
  // The second run's first line: the same with its own directory.
  std::string firstB = firstA;
  const std::string dirA = nativePathRules().clean(installDir_);
  firstB.replace(firstB.find(dirA), dirA.size(), nativePathRules().clean(secondDir));
  EXPECT_EQ(std::count(log.begin(), log.end(), firstA), 1) << logText();
  EXPECT_EQ(std::count(log.begin(), log.end(), firstB), 1) << logText();
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string("installed 1.4.0 (amd64)")), 2)
      << logText();

  // One verified package in the cache and its lock file, no part file.
  std::map<std::string, std::string> cache = tree(cacheDir());
  EXPECT_EQ(cache.size(), 2u) << testing::PrintToString(cache);
  EXPECT_EQ(cache[kZip], fileDigest(readFile(workDir_ + sep() + kZip)));
  EXPECT_EQ(cache[std::string(kZip) + ".lock"], fileDigest(""));
}

}  // namespace
}  // namespace ks::e2e
