// korvanta-setup as its installer sees it: the built program started as a
// child process against the loopback release servers, with releases made
// and signed by korvanta-release. Each test checks what a caller can
// observe: the exit code, the standard output, the result file's bytes,
// the run log, the install directory and the package cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "base/paths.h"
#include "base/strings.h"
#include "e2e/e2e_harness.h"
#include "platform/native.h"

namespace ks::e2e {
namespace {

using testing::HasSubstr;

const char* const kSelf = "KorvantaLauncher-1.4.0-windows-amd64.exe";
// An installer whose file name carries no version: the latest is asked for.
const char* const kPlainSelf = "KorvantaLauncherSetup.exe";

std::string stdoutFailure(int code, const std::string& detail) {
  return "korvanta-setup: failed (code " + std::to_string(code) + "): " + detail + "\n";
}

// The detail of a failed run as its standard output shows it.
std::string detailFromStdout(const std::string& out, int code) {
  const std::string head = "korvanta-setup: failed (code " + std::to_string(code) + "): ";
  const size_t at = out.rfind(head);
  if (at == std::string::npos) return "";
  std::string rest = out.substr(at + head.size());
  if (hasSuffix(rest, "\n")) rest.pop_back();
  return rest;
}

class SetupE2e : public InstallE2e {
 protected:
  // What every failed run with codes 2 to 5 leaves: exactly one failure
  // line on standard output (the last), exactly one FAILED line in the log
  // (its last) with the user message and the same detail, and a result
  // file with the code, the message and the detail and no version. Returns
  // the detail for checks of its own.
  std::string expectFailure(const ProcessResult& r, int code, const std::string& message) {
    EXPECT_EQ(r.exitCode, code) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string detail = detailFromStdout(r.out, code);
    EXPECT_FALSE(detail.empty()) << r.out;
    EXPECT_TRUE(hasSuffix(r.out, stdoutFailure(code, detail))) << r.out;
    EXPECT_EQ(r.out.find("korvanta-setup: failed"), r.out.rfind("korvanta-setup: failed"));
    const auto log = logMessages(logText());
    EXPECT_FALSE(log.empty());
    if (!log.empty()) {
      EXPECT_EQ(log.back(),
                "FAILED (" + std::to_string(code) + "): " + message + ": " + detail);
    }
    int failedLines = 0;
    for (const std::string& m : log) failedLines += hasPrefix(m, "FAILED") ? 1 : 0;
    EXPECT_EQ(failedLines, 1);
    EXPECT_EQ(readFile(resultPath_), resultFileBytes("", "", code, message, detail));
    return detail;
  }

  // What every successful run leaves: code 0, the progress lines on
  // standard output (the download line only when it went to the servers)
  // and a result file with the version and the architecture.
  void expectInstalled(const ProcessResult& r, const std::string& version,
                       bool downloaded = true) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << logText();
    EXPECT_EQ(r.out, std::string(downloaded ? "korvanta-setup: downloading launcher package\n"
                                            : "") +
                         "korvanta-setup: installing " + version + " (amd64)\n" +
                         "korvanta-setup: installed " + version + "\n");
    EXPECT_EQ(readFile(resultPath_), resultFileBytes(version, "amd64", 0, "", ""));
  }

  // The code-4 message: the fixed text and the product's site.
  std::string refusedMessage() {
    const auto log = logMessages(logText());
    const std::string prefix = "FAILED (4): " + kMsgRefusedStart;
    if (log.empty() || !hasPrefix(log.back(), prefix)) return kMsgRefusedStart + "?";
    const std::string rest = log.back().substr(prefix.size());
    const size_t end = rest.find(".: ");
    EXPECT_NE(end, std::string::npos) << log.back();
    EXPECT_TRUE(hasPrefix(rest, "https://")) << rest;
    return kMsgRefusedStart + rest.substr(0, end + 1);
  }

  std::string cached(const std::string& version) {
    return cacheDir() + sep() + "KorvantaLauncher-" + version + "-windows-amd64.zip";
  }
};

TEST_F(SetupE2e, InstallsTheLatestReleaseOverHttp) {
  const auto files = launcherFiles("1.4.0");
  const std::string api = publish("1.4.0", files, httpUrl_);
  ProcessResult r = install(api, kSelf);

  expectInstalled(r, "1.4.0");
  EXPECT_EQ(r.err, "");
  const auto log = logMessages(logText());
  ASSERT_GE(log.size(), 2u) << logText();
  EXPECT_EQ(log.front(), firstLogLine(kSelf));
  EXPECT_EQ(log.back(), "installed 1.4.0 (amd64)");
  for (const std::string& m : log) EXPECT_FALSE(hasPrefix(m, "MALFORMED")) << m;

  // The package's files and nothing else: no staging, no backups.
  EXPECT_EQ(tree(installDir_), expectedTree(files));
  // The cache keeps the verified package and its (empty) lock file, and no
  // part file.
  const std::string zip = "KorvantaLauncher-1.4.0-windows-amd64.zip";
  std::map<std::string, std::string> cache = tree(cacheDir());
  EXPECT_EQ(cache.size(), 2u) << testing::PrintToString(cache);
  EXPECT_EQ(cache[zip], fileDigest(readFile(workDir_ + sep() + zip)));
  EXPECT_EQ(cache[zip + ".lock"], fileDigest(""));
}

TEST_F(SetupE2e, InstallsOverHttpsWithoutThePlainHttpSwitch) {
  if (httpsUrl_.empty()) GTEST_SKIP() << "no https test server";
  const auto files = launcherFiles("2.0.1");
  const std::string api = publish("2.0.1", files, httpsUrl_);
  ProcessResult r = install(api, kPlainSelf, {{"KORVANTA_QA_ALLOW_HTTP", std::nullopt}});

  expectInstalled(r, "2.0.1");
  EXPECT_EQ(tree(installDir_), expectedTree(files));
}

TEST_F(SetupE2e, UpdateReplacesTheLaunchersFilesAndKeepsTheUsers) {
  const auto old = launcherFiles("1.4.0");
  std::string api = publish("1.4.0", old, httpUrl_);
  ASSERT_EQ(install(api, kPlainSelf).exitCode, 0);
  writeFile(installDir_ + sep() + "settings.json", "{\"user\": true}\n");

  // The next release drops version.txt and adds a file.
  std::vector<ZipItem> next = launcherFiles("1.5.0");
  next.erase(next.end() - 1);
  next.push_back({.name = "resources/new.txt", .data = "new in 1.5.0\n", .deflate = true});
  api = publish("1.5.0", next, httpUrl_);
  ProcessResult r = install(api, kPlainSelf);

  expectInstalled(r, "1.5.0");
  // New files over old ones; what the package does not name stays.
  auto want = expectedTree(next);
  want["version.txt"] = fileDigest("1.4.0\n");
  want["settings.json"] = fileDigest("{\"user\": true}\n");
  EXPECT_EQ(tree(installDir_), want);
  // Both runs appended to the same log.
  const auto log = logMessages(logText());
  int runs = 0;
  for (const std::string& m : log) runs += hasPrefix(m, "korvanta-setup ") ? 1 : 0;
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(log.back(), "installed 1.5.0 (amd64)");
  EXPECT_TRUE(fileExists(cached("1.4.0")));
  EXPECT_TRUE(fileExists(cached("1.5.0")));
}

TEST_F(SetupE2e, ACachedPackageIsNotDownloadedAgain) {
  const std::string api = publish("1.4.0", launcherFiles("1.4.0"), httpUrl_);
  ASSERT_EQ(install(api, kSelf).exitCode, 0);
  // The server's copy goes bad: a run that downloaded it again would end
  // with code 4.
  const std::string served =
      siteDir_ + sep() + "packages" + sep() + "KorvantaLauncher-1.4.0-windows-amd64.zip";
  writeFile(served, std::string(readFile(served).size(), 'x'));
  ProcessResult r = install(api, kSelf);

  expectInstalled(r, "1.4.0");
}

TEST_F(SetupE2e, TheInstallersNameAsksForAVersionAndANewerOneIsTaken) {
  const std::string api = publish("1.4.0", launcherFiles("1.4.0"), httpUrl_);
  ProcessResult r = install(api, "KorvantaLauncher-1.3.0-windows-amd64.exe");

  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto log = logMessages(logText());
  EXPECT_NE(std::find(log.begin(), log.end(), "requested 1.3.0, server offers newer 1.4.0"),
            log.end())
      << logText();
  EXPECT_EQ(readFile(resultPath_), resultFileBytes("1.4.0", "amd64", 0, "", ""));
}

// Exit code 2: the host check, answered through the test build's hook as
// a 32-bit Windows would answer.
TEST_F(SetupE2e, ThirtyTwoBitWindowsEndsWithCode2) {
  const std::string api = publish("1.4.0", launcherFiles("1.4.0"), httpUrl_);
  ProcessResult r = install(api, kSelf, {{"KORVANTA_TEST_HOST_PROBE", "wow64_2=0,wow64=1,iswow64=0"}});

  const std::string detail = expectFailure(r, 2, kMsgHost);
  EXPECT_EQ(detail, "32-битная Windows не поддерживается");
  EXPECT_EQ(r.out, stdoutFailure(2, detail));
  EXPECT_EQ(logMessages(logText()),
            (std::vector<std::string>{firstLogLine(kSelf), "FAILED (2): " + kMsgHost + ": " + detail}));
  EXPECT_FALSE(fileExists(installDir_));
  EXPECT_TRUE(serverRequests().empty());
}

// Exit code 3: nothing could be fetched.
TEST_F(SetupE2e, NoReleaseOnTheServerEndsWithCode3) {
  const std::string api = httpUrl_ + "/" + site_;  // nothing published there
  ProcessResult r = install(api, kPlainSelf);

  const std::string detail = expectFailure(r, 3, kMsgDownload);
  EXPECT_THAT(detail, HasSubstr("404"));
  EXPECT_EQ(r.out, "korvanta-setup: downloading launcher package\n" + stdoutFailure(3, detail));
  const auto log = logMessages(logText());
  EXPECT_EQ(log.front(), firstLogLine(kPlainSelf));
  EXPECT_NE(std::find(log.begin(), log.end(), "metadata " + api + ": " + detail), log.end())
      << logText();
  EXPECT_FALSE(fileExists(installDir_));
}

TEST_F(SetupE2e, ARefusedConnectionEndsWithCode3) {
  // Nothing listens on port 1 of the loopback address. The query tries
  // three times with short waits in between (12 s in all).
  const std::string api = "http://127.0.0.1:1";
  ProcessResult r = install(api, kSelf);

  const std::string detail = expectFailure(r, 3, kMsgDownload);
  EXPECT_THAT(detail, HasSubstr("127.0.0.1:1"));
  EXPECT_EQ(r.out, "korvanta-setup: downloading launcher package\n" + stdoutFailure(3, detail));
  const auto log = logMessages(logText());
  EXPECT_NE(std::find(log.begin(), log.end(), "metadata " + api + ": " + detail), log.end())
      << logText();
  EXPECT_FALSE(fileExists(installDir_));
  EXPECT_TRUE(tree(cacheDir()).empty());
}

// A run killed half-way (the installer's process ended by the user or the
// system) never gets to write its result; the installer then sees no file.
TEST_F(SetupE2e, AKilledRunLeavesNoResultFile) {
  // The query to a port where nothing listens waits seconds between its
  // attempts: time enough to kill the run in the middle.
  auto child = ChildProcess::start(installSpec("http://127.0.0.1:1", kSelf));
  ASSERT_TRUE(child) << child.error().message();
  bool downloading = false;
  for (int i = 0; i < 1000 && !downloading; ++i) {
    downloading = hasSuffix((*child)->result().out, "downloading launcher package\n");
    if (!downloading) (*child)->wait(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(downloading) << (*child)->result().out;
  (*child)->kill();

  const ProcessResult r = (*child)->result();
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.out, "korvanta-setup: downloading launcher package\n");
  EXPECT_FALSE(fileExists(resultPath_));
  EXPECT_EQ(logMessages(logText()), std::vector<std::string>{firstLogLine(kSelf)});
  EXPECT_FALSE(fileExists(installDir_));

  // Nothing of the killed query stands in the next run's way.
  const auto files = launcherFiles("1.4.0");
  const ProcessResult again = install(publish("1.4.0", files, httpUrl_), kSelf);
  EXPECT_EQ(again.exitCode, 0) << again.out << logText();
  EXPECT_EQ(tree(installDir_), expectedTree(files));
}

TEST_F(SetupE2e, ARunPastItsTimeOutIsKilled) {
  ProcessSpec proc = installSpec("http://127.0.0.1:1", kSelf);
  proc.timeout = std::chrono::milliseconds(200);
  const ProcessResult r = runProcess(proc);
  EXPECT_TRUE(r.timedOut);
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.exitCode, -1);
}

TEST_F(SetupE2e, AnOlderReleaseThanTheInstallersEndsWithCode3) {
  const std::string api = publish("1.4.0", launcherFiles("1.4.0"), httpUrl_);
  ProcessResult r = install(api, "KorvantaLauncher-1.5.0-windows-amd64.exe");

  const std::string detail = expectFailure(r, 3, kMsgDownload);
  EXPECT_EQ(detail, "версия 1.5.0 недоступна на сервере (есть 1.4.0)");
  EXPECT_FALSE(fileExists(installDir_));
}

// Exit code 4: a release that is not what was signed.
enum class Spoil { kUnsigned, kUntrustedKey, kCorruptOnTheServer };

struct RefusedCase {
  const char* name;
  Spoil spoil;
  const char* detailPart;
  bool downloads;  // whether the package is fetched before the refusal
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

std::string replaceSignature(const std::string& latest, const std::string& with) {
  const std::string key = "\"signature\": \"";
  const size_t at = latest.find(key);
  if (at == std::string::npos) return latest;
  const size_t end = latest.find('"', at + key.size());
  return latest.substr(0, at + key.size()) + with + latest.substr(end);
}

class RefusedReleaseE2e : public SetupE2e, public testing::WithParamInterface<RefusedCase> {
 protected:
  // Spoils the published release, or the trust in it.
  void spoil(Spoil how, std::map<std::string, std::optional<std::string>>* env) {
    const std::string latest = siteDir_ + sep() + "updates" + sep() + "latest";
    const std::string package =
        siteDir_ + sep() + "packages" + sep() + "KorvantaLauncher-1.4.0-windows-amd64.zip";
    switch (how) {
      case Spoil::kUnsigned:
        writeFile(latest, replaceSignature(readFile(latest), ""));
        break;
      case Spoil::kUntrustedKey:
        (*env)["KORVANTA_QA_RELEASE_PUBKEY"] = keygen("other.key");
        break;
      case Spoil::kCorruptOnTheServer: {
        // Same size, other bytes: every download fails the hash check.
        std::string bytes = readFile(package);
        bytes[bytes.size() / 2] ^= 0x55;
        writeFile(package, bytes);
        break;
      }
    }
  }
};

const RefusedCase kRefusedCases[] = {
    {"Unsigned", Spoil::kUnsigned, "пакет не подписан", false},
    {"SignedByAnUntrustedKey", Spoil::kUntrustedKey,
     "подпись пакета payload 1.4.0 (windows) не сходится ни с одним ключом", false},
    {"CorruptOnTheServer", Spoil::kCorruptOnTheServer, "скачанный пакет повреждён", true},
};

TEST_P(RefusedReleaseE2e, EndsWithCode4AndNothingInstalled) {
  const RefusedCase& c = GetParam();
  const std::string api = publish("1.4.0", launcherFiles("1.4.0"), httpUrl_);
  std::map<std::string, std::optional<std::string>> env;
  spoil(c.spoil, &env);
  ProcessResult r = install(api, kSelf, env);

  const std::string detail = expectFailure(r, 4, refusedMessage());
  EXPECT_THAT(detail, HasSubstr(c.detailPart));
  EXPECT_EQ(r.out, "korvanta-setup: downloading launcher package\n" + stdoutFailure(4, detail));
  EXPECT_FALSE(fileExists(installDir_));
  // A refused package never stays in the cache, whole or in part; a
  // download that was tried leaves its empty lock file.
  std::map<std::string, std::string> cache = tree(cacheDir());
  if (c.downloads) cache.erase("KorvantaLauncher-1.4.0-windows-amd64.zip.lock");
  EXPECT_TRUE(cache.empty()) << testing::PrintToString(cache);
  EXPECT_FALSE(fileExists(cached("1.4.0")));
  EXPECT_FALSE(fileExists(cached("1.4.0") + ".part"));
  // The signature is checked before a byte of the package is fetched.
  if (!c.downloads) {
    for (const std::string& p : serverRequests()) EXPECT_FALSE(hasPrefix(p, "/packages/")) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Releases, RefusedReleaseE2e, testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Exit code 5: a package that verifies but cannot be installed leaves the
// install directory as it was.
struct BrokenPackageCase {
  const char* name;
  std::vector<ZipItem> files;
  const char* detail;
};

void PrintTo(const BrokenPackageCase& c, std::ostream* os) { *os << c.name; }

class BrokenPackageE2e : public SetupE2e, public testing::WithParamInterface<BrokenPackageCase> {};

const BrokenPackageCase kBrokenCases[] = {
    {"NoMainExecutable",
     {{.name = "bin/Korvanta Launcher.exe", .data = "MZ", .deflate = false},
      {.name = "readme.txt", .data = "hello", .deflate = true}},
     "в пакете нет Korvanta Launcher.exe"},
    {"PathOutOfTheInstallDirectory",
     {{.name = "Korvanta Launcher.exe", .data = "MZ", .deflate = false},
      {.name = "../evil.txt", .data = "out", .deflate = false}},
     "недопустимый путь в пакете: \"../evil.txt\""},
    {"DriveInAName",
     {{.name = "Korvanta Launcher.exe", .data = "MZ", .deflate = false},
      {.name = "C:/evil.txt", .data = "out", .deflate = false}},
     "недопустимый путь в пакете: \"C:/evil.txt\""},
};

TEST_P(BrokenPackageE2e, EndsWithCode5AndLeavesTheOldFiles) {
  const BrokenPackageCase& c = GetParam();
  writeFile(installDir_ + sep() + "Korvanta Launcher.exe", "MZ old launcher");
  const auto before = tree(installDir_);
  const std::string api = publish("1.4.0", c.files, httpUrl_);
  ProcessResult r = install(api, kSelf);

  const std::string detail = expectFailure(r, 5, kMsgReplace);
  EXPECT_EQ(detail, c.detail);
  EXPECT_EQ(r.out,
            "korvanta-setup: downloading launcher package\n"
            "korvanta-setup: installing 1.4.0 (amd64)\n" +
                stdoutFailure(5, detail));
  EXPECT_EQ(tree(installDir_), before);
  EXPECT_FALSE(fileExists(temp_.join("evil.txt")));
}

INSTANTIATE_TEST_SUITE_P(Packages, BrokenPackageE2e, testing::ValuesIn(kBrokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Exit code 64: a wrong command line leaves no log and no result file.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;  // after "install"; -result is added
  const char* stderrPart;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class WrongCommandLineE2e : public SetupE2e,
                         public testing::WithParamInterface<CommandLineCase> {};

const CommandLineCase kCommandLines[] = {
    {"NoDir", {}, "install: -dir must be an absolute path\n"},
    {"RelativeDir", {"-dir", "launcher"}, "install: -dir must be an absolute path\n"},
    {"DotDir", {"-dir", "."}, "install: -dir must be an absolute path\n"},
    {"UndefinedFlag", {"-dir", "@INSTALL@", "-force"}, "Usage of install:"},
    {"NonNumericHandle", {"-dir", "@INSTALL@", "-progress", "bar"}, "Usage of install:"},
};

TEST_P(WrongCommandLineE2e, EndsWithCode64AndNoTrace) {
  std::vector<std::string> args{"install", "-result", resultPath_};
  for (const std::string& a : GetParam().args) args.push_back(a == "@INSTALL@" ? installDir_ : a);
  ProcessResult r = runSetup(args);

  EXPECT_EQ(r.exitCode, 64) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr(GetParam().stderrPart));
  EXPECT_FALSE(fileExists(resultPath_));
  EXPECT_FALSE(fileExists(tmpDir_ + sep() + "korvanta-setup.log"));
  EXPECT_FALSE(fileExists(installDir_));
}

INSTANTIATE_TEST_SUITE_P(Flags, WrongCommandLineE2e, testing::ValuesIn(kCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

// A package the installer downloaded itself and hands over.
TEST_F(SetupE2e, AHandedOverPackageIsInstalledWithoutTheNetwork) {
  const auto files = launcherFiles("1.4.0");
  const std::string zip = workDir_ + sep() + "handed-over.zip";
  writeFile(zip, buildZip(files));
  const std::string bytes = readFile(zip);
  const std::string sig = sign("1.4.0", zip);
  // Nothing is published: any query would fail the run.
  const std::string api = httpUrl_ + "/" + site_;
  ProcessResult r = install(api, kPlainSelf,
                            {{"KORVANTA_SETUP_PAYLOAD", "  " + zip + " "},
                             {"KORVANTA_SETUP_VERSION", " v1.4.0 "},
                             {"KORVANTA_SETUP_ARCH", "x64"},
                             {"KORVANTA_SETUP_SIG", sig}});

  expectInstalled(r, "1.4.0", /*downloaded=*/false);
  EXPECT_EQ(logMessages(logText()),
            (std::vector<std::string>{firstLogLine(kPlainSelf), "installed 1.4.0 (amd64)"}));
  EXPECT_EQ(tree(installDir_), expectedTree(files));
  EXPECT_TRUE(serverRequests().empty());
  EXPECT_TRUE(tree(cacheDir()).empty());
  // The handed-over file is read, never moved or changed.
  EXPECT_EQ(readFile(zip), bytes);
}

TEST_F(SetupE2e, ARejectedHandOverFallsBackToTheDownload) {
  const auto files = launcherFiles("1.4.0");
  const std::string api = publish("1.4.0", files, httpUrl_);
  // The right package, signed as another version. The installer's name
  // asks for 9.9.9, which the server does not offer: the run succeeds only
  // if the hand-over's version is the one asked for.
  const std::string zip = workDir_ + sep() + "KorvantaLauncher-1.4.0-windows-amd64.zip";
  const std::string sig = sign("1.3.0", zip);
  ProcessResult r = install(api, "KorvantaLauncher-9.9.9-windows-amd64.exe",
                            {{"KORVANTA_SETUP_PAYLOAD", zip},
                             {"KORVANTA_SETUP_VERSION", " V1.4.0 "},
                             {"KORVANTA_SETUP_ARCH", "amd64"},
                             {"KORVANTA_SETUP_SIG", sig}});

  expectInstalled(r, "1.4.0");
  const auto log = logMessages(logText());
  ASSERT_GE(log.size(), 3u) << logText();
  EXPECT_EQ(log[1],
            "handed-over payload rejected: подпись пакета payload 1.4.0 (windows) не сходится ни "
            "с одним ключом");
  EXPECT_EQ(log.back(), "installed 1.4.0 (amd64)");
  EXPECT_EQ(tree(installDir_), expectedTree(files));
}

}  // namespace
}  // namespace ks::e2e
