#include "core/staged_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "base/format.h"
#include "fakes/faulty_fs.h"
#include "fakes/fakes.h"
#include "unit/zip_builder.h"
#include "unit/zip_fixtures.h"

namespace ks {
namespace {

using Op = FaultyFileSystem::Op;
using Files = std::map<std::string, std::string>;

Files snapshot(const std::string& root) { return filesBelow(root); }

const Files kPrevious = {
    {"Korvanta Launcher.exe", "old exe"},
    {"lib/core.dll", "old core"},
    {"keep.txt", "user data"},
};

// Installed in this order: a replacement, a file in a new subdirectory, a
// second replacement, a file in another new directory.
const std::vector<ZipItem> kPackage = {
    {.name = "Korvanta Launcher.exe", .data = "new exe"},
    {.name = "new/sub/added.txt", .data = "added", .deflate = false},
    {.name = "lib/core.dll", .data = "new core"},
    {.name = "z/last.txt", .data = "last"},
};

const Files kInstalled = {
    {"Korvanta Launcher.exe", "new exe"}, {"lib/core.dll", "new core"},
    {"keep.txt", "user data"},           {"new/sub/added.txt", "added"},
    {"z/last.txt", "last"},
};

// A package, an install directory and a platform whose file system can be
// made to fail, all in a temporary directory of the test's own.
struct Rig {
  Rig()
      : native(makeNativeFileSystem()),
        fs(*native),
        p{fs,    tp.platform.paths,   tp.platform.console, tp.platform.env,
          clock, tp.platform.host, tp.platform.windows, tp.platform.http},
        dir(tmp.join("app")),
        pkg(tmp.join("pkg.zip")) {}

  std::string in(const std::string& rel) const { return tmp.join("app/" + rel); }
  std::string staged(const std::string& rel) const {
    return tmp.join("app/.setup-staging/" + rel);
  }
  void putPrevious() {
    for (const auto& [rel, data] : kPrevious) tmp.write("app/" + rel, data);
  }
  void writePackage(const std::vector<ZipItem>& items) { tmp.write("pkg.zip", buildZip(items)); }
  Error install() { return installPayload(p, pkg, dir, log); }
  bool exists(const std::string& path) { return static_cast<bool>(fs.stat(path)); }

  TempDir tmp;
  TestPlatform tp;
  std::unique_ptr<FileSystem> native;
  FaultyFileSystem fs;
  FakeClock clock;
  Platform p;
  RecordingLog log;
  const std::string dir;
  const std::string pkg;
};

TEST(StagedReplace, FreshInstall) {
  Rig t;
  t.writePackage(kPackage);
  ASSERT_FALSE(t.install());
  Files want = kInstalled;
  want.erase("keep.txt");
  EXPECT_EQ(snapshot(t.dir), want);
  EXPECT_FALSE(t.exists(t.staged("")));
  EXPECT_TRUE(t.log.lines.empty());
}

TEST(StagedReplace, UpdateReplacesFilesAndKeepsOthers) {
  Rig t;
  t.putPrevious();
  t.writePackage(kPackage);
  ASSERT_FALSE(t.install());
  EXPECT_EQ(snapshot(t.dir), kInstalled);  // no ".old" and no staging left
  EXPECT_TRUE(t.clock.sleeps().empty());
  EXPECT_TRUE(t.log.lines.empty());
}

TEST(StagedReplace, RealArchiveInstalls) {
  Rig t;
  ASSERT_FALSE(installPayload(t.p, zipFixture("infozip_zip64.zip"), t.dir, t.log));
  for (const char* rel : {"Korvanta Launcher.exe", "bin/tool.dll", "data/big.bin",
                          "data/empty.txt", "docs/привет.txt"}) {
    EXPECT_TRUE(t.tmp.read(std::string("app/") + rel) == fixtureContent(rel)) << rel;
  }
  EXPECT_FALSE(t.exists(t.staged("")));
}

TEST(StagedReplace, NotAZipLeavesNoInstallDirectory) {
  Rig t;
  t.tmp.write("pkg.zip", "this is not a zip archive");
  Error err = t.install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("пакет не открывается как zip: неверный формат zip", 0), 0u)
      << err.message();
  EXPECT_TRUE(is(err, ErrZipFormat));
  EXPECT_FALSE(t.exists(t.dir));

  err = installPayload(t.p, t.tmp.join("missing.zip"), t.dir, t.log);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("пакет не открывается как zip: ", 0), 0u) << err.message();
  EXPECT_TRUE(is(err, ErrNotExist));
  EXPECT_FALSE(t.exists(t.dir));
}

TEST(StagedReplace, RefusedPackageTouchesNothing) {
  Rig t;
  struct Case {
    std::vector<ZipItem> items;
    const char* error;
  };
  const Case cases[] = {
      {{{.name = "bin/Korvanta Launcher.exe", .data = "x"}}, "в пакете нет Korvanta Launcher.exe"},
      {{{.name = "Korvanta Launcher.exe", .data = "x"}, {.name = "../evil", .data = "x"}},
       "недопустимый путь в пакете: \"../evil\""},
      {{{.name = "Korvanta Launcher.exe", .data = "x"},
        {.name = "a.dll", .data = "1"},
        {.name = "A.DLL", .data = "2"}},
       "недопустимый путь в пакете: \"A.DLL\""},
  };
  for (const Case& c : cases) {
    t.writePackage(c.items);
    Error err = t.install();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.error);
    EXPECT_FALSE(t.exists(t.dir));
  }
}

TEST(StagedReplace, LeftoversOfAnEarlierRunAreCleared) {
  Rig t;
  t.putPrevious();
  t.tmp.write("app/.setup-staging/junk/old.bin", "junk");
  t.tmp.write("app/Korvanta Launcher.exe.old", "stale backup");
  // A run killed between moving a file aside and moving its successor in
  // leaves the backup and no file.
  t.tmp.write("app/z/last.txt.old", "moved aside");
  t.writePackage(kPackage);
  ASSERT_FALSE(t.install());
  EXPECT_EQ(snapshot(t.dir), kInstalled);
}

// A failure in each phase leaves the previous files as they were, byte for
// byte, removes the added ones and the staging directory; directories made
// for new files stay.
TEST(StagedReplace, FailureInEachPhaseRestoresThePreviousFiles) {
  struct Case {
    const char* phase;
    std::function<void(Rig&)> arrange;
    std::function<std::string(Rig&)> error;
    bool newDirsStay;
  };
  static const Error kMkdirErr = Error::make("mkdir: Access is denied.");
  const Case cases[] = {
      {"extraction",
       [](Rig& t) {
         std::vector<ZipItem> items = kPackage;
         // Two damaged entries: the earlier is named, as a loop would.
         items[2].crc = 1;
         items[3].crc = 1;
         t.writePackage(items);
       },
       [](Rig&) {
         return std::string("распаковка lib\\core.dll: контрольная сумма CRC-32 не совпала");
       },
       false},
      {"target directory",
       [](Rig& t) { t.fs.fail(Op::kMkdirAll, t.in("z"), kMkdirErr); },
       [](Rig&) { return kMkdirErr.message(); }, true},
      {"backup (locked)",
       [](Rig& t) {
         t.fs.fail(Op::kRename, t.in("lib/core.dll"),
                   FaultyFileSystem::lockedError("rename", t.in("lib/core.dll")));
       },
       [](Rig& t) {
         return "lib\\core.dll занят: " +
                FaultyFileSystem::lockedError("rename", t.in("lib/core.dll")).message();
       },
       true},
      {"move into place (locked)",
       [](Rig& t) {
         t.fs.fail(Op::kRename, t.staged("lib/core.dll"),
                   FaultyFileSystem::lockedError("rename", t.staged("lib/core.dll")));
       },
       [](Rig& t) {
         return "замена lib\\core.dll: " +
                FaultyFileSystem::lockedError("rename", t.staged("lib/core.dll")).message();
       },
       true},
      {"move into place (source missing)",
       [](Rig& t) {
         t.fs.fail(Op::kRename, t.staged("lib/core.dll"),
                   FaultyFileSystem::notFoundError("rename", t.staged("lib/core.dll")));
       },
       [](Rig& t) {
         return "замена lib\\core.dll: " +
                FaultyFileSystem::notFoundError("rename", t.staged("lib/core.dll")).message();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    Rig t;  // a fresh directory and file system per phase
    t.putPrevious();
    t.writePackage(kPackage);
    c.arrange(t);
    Error err = t.install();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.error(t));
    EXPECT_EQ(snapshot(t.dir), kPrevious);
    EXPECT_EQ(t.exists(t.in("new/sub")), c.newDirsStay);
    EXPECT_FALSE(t.exists(t.staged("")));
  }
}

// The backup a killed run left without its file is the previous file: a
// failed install puts it back instead of losing it.
TEST(StagedReplace, ABackupWithoutItsFileIsRestoredByARollback) {
  Rig t;
  t.putPrevious();
  t.tmp.write("app/z/last.txt.old", "previous last");
  t.writePackage(kPackage);
  t.fs.fail(Op::kRename, t.staged("z/last.txt"),
            FaultyFileSystem::notFoundError("rename", t.staged("z/last.txt")));
  ASSERT_TRUE(t.install());
  Files want = kPrevious;
  want["z/last.txt"] = "previous last";
  EXPECT_EQ(snapshot(t.dir), want);
}

TEST(StagedReplace, MissingSourceIsNotRetried) {
  Rig t;
  t.putPrevious();
  t.writePackage(kPackage);
  t.fs.fail(Op::kRename, t.staged("lib/core.dll"),
          FaultyFileSystem::notFoundError("rename", t.staged("lib/core.dll")));
  ASSERT_TRUE(t.install());
  EXPECT_EQ(t.fs.calls(Op::kRename, t.staged("lib/core.dll")), 1);
  EXPECT_TRUE(t.clock.sleeps().empty());
}

TEST(StagedReplace, LockedTargetReleasedWithinTheWaitIsReplaced) {
  Rig t;
  t.putPrevious();
  t.writePackage(kPackage);
  t.fs.fail(Op::kRename, t.in("Korvanta Launcher.exe"),
          FaultyFileSystem::lockedError("rename", t.in("Korvanta Launcher.exe")), 3);
  ASSERT_FALSE(t.install());
  EXPECT_EQ(t.clock.sleeps(), (std::vector<Duration>{200ms, 400ms, 800ms}));
  EXPECT_EQ(snapshot(t.dir), kInstalled);
}

TEST(StagedReplace, LockedTargetNeverReleasedGivesUpAfterAMinute) {
  Rig t;
  t.putPrevious();
  t.writePackage(kPackage);
  const TimePoint start = t.clock.now();
  t.fs.fail(Op::kRename, t.in("lib/core.dll"),
          FaultyFileSystem::lockedError("rename", t.in("lib/core.dll")));
  Error err = t.install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("lib\\core.dll занят: ", 0), 0u) << err.message();
  EXPECT_GT(t.clock.now() - start, 60s);
  EXPECT_LT(t.clock.now() - start, 60s + 3200ms + 1ms);
  EXPECT_EQ(snapshot(t.dir), kPrevious);
}

TEST(StagedReplace, BackupThatCannotBeDeletedStaysAndIsLogged) {
  Rig t;
  t.putPrevious();
  t.writePackage(kPackage);
  const std::string backup = t.in("Korvanta Launcher.exe") + ".old";
  t.fs.fail(Op::kRemove, backup, FaultyFileSystem::lockedError("remove", backup));
  ASSERT_FALSE(t.install());
  EXPECT_EQ(t.log.lines, (std::vector<std::string>{"old file kept (in use): " + backup}));
  Files want = kInstalled;
  want["Korvanta Launcher.exe.old"] = "old exe";
  EXPECT_EQ(snapshot(t.dir), want);

  // The next installation clears it first.
  t.fs.release(Op::kRemove, backup);
  t.log.lines.clear();
  ASSERT_FALSE(t.install());
  EXPECT_EQ(snapshot(t.dir), kInstalled);
  EXPECT_TRUE(t.log.lines.empty());
}

TEST(StagedReplace, StagingIsRemovedAfterAFailedExtractionOfAnUnknownMethod) {
  Rig t;
  t.putPrevious();
  std::string bytes = buildZip(kPackage);
  // Turn the last entry's method (central header) into bzip2.
  const size_t last = bytes.rfind(std::string("PK\x01\x02", 4));
  bytes[last + 10] = 12;
  t.tmp.write("pkg.zip", bytes);
  Error err = t.install();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "распаковка z\\last.txt: метод сжатия 12 не поддерживается");
  EXPECT_TRUE(is(err, ErrZipUnsupported));
  EXPECT_EQ(snapshot(t.dir), kPrevious);
}

TEST(StagedRetryFileOp, SucceedsAtOnceWithoutWaiting) {
  FakeClock clock;
  int calls = 0;
  EXPECT_FALSE(retryFileOp(clock, [&] {
    ++calls;
    return Error();
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(StagedRetryFileOp, WaitsLongerEachTimeThenGivesUpAfterAMinute) {
  FakeClock clock;
  const TimePoint start = clock.now();
  int calls = 0;
  Error err = retryFileOp(clock, [&] {
    ++calls;
    return Error::make(format("busy %d", calls));
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), format("busy %d", calls));  // the last attempt's error
  const std::vector<Duration> sleeps = clock.sleeps();
  ASSERT_GE(sleeps.size(), 6u);
  EXPECT_EQ(std::vector<Duration>(sleeps.begin(), sleeps.begin() + 6),
            (std::vector<Duration>{200ms, 400ms, 800ms, 1600ms, 3200ms, 3200ms}));
  for (Duration d : sleeps) EXPECT_LE(d, 3200ms);
  EXPECT_EQ(static_cast<size_t>(calls), sleeps.size() + 1);
  // The deadline is checked after each failed attempt, before the sleep.
  EXPECT_GT(clock.now() - start, 60s);
  EXPECT_LE(clock.now() - start - sleeps.back(), 60s);
}

TEST(StagedRetryFileOp, ReleasedFileEndsTheWaits) {
  FakeClock clock;
  int calls = 0;
  EXPECT_FALSE(retryFileOp(clock, [&] {
    return ++calls < 4 ? Error::make("busy") : Error();
  }));
  EXPECT_EQ(clock.sleeps(), (std::vector<Duration>{200ms, 400ms, 800ms}));
}

TEST(StagedRetryFileOp, MissingFileIsNotWaitedFor) {
  const Error missing = FaultyFileSystem::notFoundError("rename", "x");
  for (const Error& err : {missing, errorf("outer: %w", errorf("inner: %w", missing))}) {
    FakeClock clock;
    int calls = 0;
    Error got = retryFileOp(clock, [&] {
      ++calls;
      return err;
    });
    EXPECT_EQ(got.message(), err.message());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(clock.sleeps().empty());
  }
}

TEST(StagedReplace, ExtractEntryWritesAndChecks) {
  Rig t;
  t.tmp.write("pkg.zip", buildZip({{.name = "a", .data = "fresh"},
                                 {.name = "bad", .data = "data", .crc = 7}}));
  Result<std::unique_ptr<ZipArchive>> zip = ZipArchive::open(t.fs, t.pkg);
  ASSERT_TRUE(zip);
  const ZipEntry& good = (*zip)->entries()[0];
  const ZipEntry& bad = (*zip)->entries()[1];

  // Parents are made and a longer existing file is truncated.
  t.tmp.write("out/deep/a", "a much longer previous content");
  ASSERT_FALSE(extractEntry(t.p, **zip, good, t.tmp.join("out/deep/a")));
  EXPECT_EQ(t.tmp.read("out/deep/a"), "fresh");
  ASSERT_FALSE(extractEntry(t.p, **zip, good, t.tmp.join("out/new/dir/a")));
  EXPECT_EQ(t.tmp.read("out/new/dir/a"), "fresh");

  Error err = extractEntry(t.p, **zip, bad, t.tmp.join("out/bad"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "контрольная сумма CRC-32 не совпала");

  const Error denied = Error::make("open: Access is denied.");
  t.fs.fail(Op::kOpenWrite, t.tmp.join("out/locked"), denied);
  err = extractEntry(t.p, **zip, good, t.tmp.join("out/locked"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), denied.message());
}

}  // namespace
}  // namespace ks
