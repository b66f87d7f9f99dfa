// The file-system contract, run against the native backend: POSIX on Linux,
// Win32 under wine64. Paths are built with the native path rules, so the
// same cases mean the same thing on both.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "base/strings.h"
#include "fakes/fakes.h"
#include "platform/native.h"

namespace ks {
namespace {

class FsContract : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystem> fs = makeNativeFileSystem();
  const PathRules& paths = nativePathRules();
  TempDir dir;

  std::string p(const std::string& rel) const { return dir.join(rel); }

  void put(const std::string& path, const std::string& bytes,
           WriteMode mode = WriteMode::kTruncate) {
    (void)fs->mkdirAll(std::string(paths.dirName(path)), 0755);
    auto f = fs->openWrite(path, mode, 0644);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_FALSE((*f)->write(bytes.data(), bytes.size()));
    ASSERT_FALSE((*f)->close());
  }

  std::string get(const std::string& path) {
    auto f = fs->openRead(path);
    if (!f) return "<" + f.error().message() + ">";
    std::string out;
    char buf[7];  // small on purpose: many reads
    for (;;) {
      auto n = (*f)->read(buf, sizeof buf);
      if (!n) return "<" + n.error().message() + ">";
      if (*n == 0) return out;
      out.append(buf, *n);
    }
  }

  bool exists(const std::string& path) { return static_cast<bool>(fs->stat(path)); }
};

// An error of the backend: "op path: message", classified or not, with the
// OS code attached.
void expectOsError(const Error& e, const std::string& op, const std::string& path,
                   bool notExist) {
  ASSERT_TRUE(e);
  EXPECT_TRUE(hasPrefix(e.message(), op + " " + path + ": ")) << e.message();
  EXPECT_GT(e.message().size(), op.size() + path.size() + 3) << "no system message";
  EXPECT_EQ(is(e, ErrNotExist), notExist) << e.message();
  int64_t code = 0;
  EXPECT_TRUE(findDetail(e, kOsErrorCode, &code));
  EXPECT_NE(code, 0);
}

TEST_F(FsContract, WriteModesCreateTruncateAndAppend) {
  const std::string f = p("a.txt");
  put(f, "hello");
  EXPECT_EQ(get(f), "hello");
  put(f, ", world", WriteMode::kAppend);
  EXPECT_EQ(get(f), "hello, world");
  put(f, "x");  // truncates a longer file
  EXPECT_EQ(get(f), "x");
  put(p("new.txt"), "made by append", WriteMode::kAppend);
  EXPECT_EQ(get(p("new.txt")), "made by append");

  // kCreateNew makes a missing file and refuses an existing one untouched.
  put(p("fresh"), "1", WriteMode::kCreateNew);
  auto again = fs->openWrite(p("fresh"), WriteMode::kCreateNew, 0644);
  ASSERT_FALSE(again);
  EXPECT_FALSE(is(again.error(), ErrNotExist));
  EXPECT_EQ(get(p("fresh")), "1");
}

TEST_F(FsContract, AppendHandlesWriteAtTheEnd) {
  // Two runs append to one log at the same time; each write lands at the
  // end, whatever the other handle wrote meanwhile.
  const std::string f = p("log");
  auto a = fs->openWrite(f, WriteMode::kAppend, 0644);
  auto b = fs->openWrite(f, WriteMode::kAppend, 0644);
  ASSERT_TRUE(a && b);
  ASSERT_FALSE((*a)->write("1\n", 2));
  ASSERT_FALSE((*b)->write("2\n", 2));
  ASSERT_FALSE((*a)->write("3\n", 2));
  ASSERT_FALSE((*a)->close());
  ASSERT_FALSE((*b)->close());
  EXPECT_FALSE((*b)->close()) << "a second close does nothing";
  EXPECT_EQ(get(f), "1\n2\n3\n");
}

TEST_F(FsContract, ReadAtLeavesThePositionAlone) {
  const std::string f = p("r");
  put(f, "0123456789");
  auto r = fs->openRead(f);
  ASSERT_TRUE(r);
  char buf[16] = {};
  auto n = (*r)->read(buf, 3);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "012");
  n = (*r)->readAt(6, buf, 16);  // past the end: fewer bytes
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "6789");
  n = (*r)->readAt(100, buf, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  n = (*r)->read(buf, 16);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "3456789");
  n = (*r)->read(buf, 16);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  auto size = (*r)->size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 10);
}

// One holder at a time, even within one process; the file stays and keeps
// its content, and the lock is free again once its holder is gone. A lock
// in a missing directory is the open's error.
TEST_F(FsContract, ALockHasOneHolderAtATime) {
  put(p("cache/pkg.lock"), "kept");
  auto first = fs->tryLock(p("cache/pkg.lock"));
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(*first, nullptr);

  auto second = fs->tryLock(p("cache/pkg.lock"));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, nullptr) << "taken twice";
  EXPECT_EQ(get(p("cache/pkg.lock")), "kept");

  first->reset();
  auto third = fs->tryLock(p("cache/pkg.lock"));
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_NE(*third, nullptr) << "not released";

  auto fresh = fs->tryLock(p("cache/new.lock"));
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_TRUE(exists(p("cache/new.lock")));

  expectOsError(fs->tryLock(p("missing/x.lock")).error(), "open", p("missing/x.lock"), true);
}

// What a locked read promises on every system: the handle reads the file
// it opened, whatever another program does to the path meanwhile. Windows
// refuses the change while the handle is open; POSIX lets a rename through,
// and the handle keeps the file it had. Either way, once the handle is
// closed the path is free again.
TEST_F(FsContract, ALockedReadKeepsTheFileItOpened) {
  put(p("pkg"), "checked bytes");
  put(p("other"), "other bytes");
  auto f = fs->openReadLocked(p("pkg"));
  ASSERT_TRUE(f) << f.error().message();

  const Error swap = fs->rename(p("other"), p("pkg"));
  EXPECT_EQ(get(p("pkg")), swap ? "checked bytes" : "other bytes");
  if (swap) {
    EXPECT_FALSE(is(swap, ErrNotExist)) << swap.message();
  }

  std::string seen(32, '\0');
  auto n = (*f)->readAt(0, seen.data(), seen.size());
  ASSERT_TRUE(n);
  seen.resize(*n);
  EXPECT_EQ(seen, "checked bytes");
  auto size = (*f)->size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 13);

  f->reset();
  if (swap) {
    EXPECT_FALSE(fs->rename(p("other"), p("pkg")));
    EXPECT_EQ(get(p("pkg")), "other bytes");
  }
  EXPECT_FALSE(fs->remove(p("pkg")));
}

TEST_F(FsContract, StatReportsSizeAndKind) {
  put(p("f"), std::string(1000, 'z'));
  auto st = fs->stat(p("f"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 1000);
  EXPECT_FALSE(st->isDir);
  put(p("empty"), "");
  st = fs->stat(p("empty"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 0);
  st = fs->stat(dir.path());
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->isDir);
}

TEST_F(FsContract, MissingThingsAreErrNotExist) {
  put(p("file"), "x");
  const std::string missing = p("missing");
  const std::string inMissingDir = paths.join(p("no-dir"), "f");
  const std::string underFile = paths.join(p("file"), "child");

  for (const std::string& path : {missing, inMissingDir, underFile}) {
    SCOPED_TRACE(path);
    expectOsError(fs->stat(path).error(), "stat", path, true);
    expectOsError(fs->openRead(path).error(), "open", path, true);
    expectOsError(fs->openReadLocked(path).error(), "open", path, true);
    expectOsError(fs->remove(path), "remove", path, true);
  }
  for (const std::string& path : {inMissingDir, underFile}) {
    SCOPED_TRACE(path);
    expectOsError(fs->openWrite(path, WriteMode::kTruncate, 0644).error(), "open", path,
                  true);
  }
  Error e = fs->rename(missing, p("to"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(hasPrefix(e.message(), "rename " + missing + " " + p("to") + ": "))
      << e.message();
  EXPECT_TRUE(is(e, ErrNotExist));
  EXPECT_FALSE(exists(p("to")));
}

TEST_F(FsContract, OtherFailuresAreNotErrNotExist) {
  ASSERT_FALSE(fs->mkdirAll(p("d"), 0755));
  put(p("d/inside"), "x");
  // A directory is no file to read, and a full one cannot be removed.
  EXPECT_FALSE(is(fs->openRead(p("d")).error(), ErrNotExist));
  EXPECT_FALSE(is(fs->openReadLocked(p("d")).error(), ErrNotExist));
  expectOsError(fs->remove(p("d")), "remove", p("d"), false);
  EXPECT_TRUE(exists(p("d/inside")));
}

TEST_F(FsContract, RenameReplacesAnExistingFile) {
  put(p("from"), "new bytes");
  put(p("to"), "old bytes that are longer");
  ASSERT_FALSE(fs->rename(p("from"), p("to")));
  EXPECT_EQ(get(p("to")), "new bytes");
  EXPECT_FALSE(exists(p("from")));

  // Also onto a missing name, and across directories of one volume.
  ASSERT_FALSE(fs->mkdirAll(p("sub"), 0755));
  ASSERT_FALSE(fs->rename(p("to"), p("sub/moved")));
  EXPECT_EQ(get(p("sub/moved")), "new bytes");

  // Directories move too (the staging directory is renamed whole).
  ASSERT_FALSE(fs->rename(p("sub"), p("sub2")));
  EXPECT_EQ(get(p("sub2/moved")), "new bytes");
}

TEST_F(FsContract, RemoveTakesFilesAndEmptyDirectories) {
  put(p("f"), "x");
  ASSERT_FALSE(fs->remove(p("f")));
  EXPECT_FALSE(exists(p("f")));
  ASSERT_FALSE(fs->mkdirAll(p("empty"), 0755));
  ASSERT_FALSE(fs->remove(p("empty")));
  EXPECT_FALSE(exists(p("empty")));
}

TEST_F(FsContract, RemoveAllTakesATree) {
  put(p("t/a"), "1");
  put(p("t/b/c"), "2");
  put(p("t/b/d/e"), "3");
  ASSERT_FALSE(fs->mkdirAll(p("t/empty/deeper"), 0755));
  ASSERT_FALSE(fs->removeAll(p("t")));
  EXPECT_FALSE(exists(p("t")));

  EXPECT_FALSE(fs->removeAll(p("t"))) << "a missing path is no error";
  EXPECT_FALSE(fs->removeAll(paths.join(p("nothing"), "below")));
  put(p("single"), "x");
  EXPECT_FALSE(fs->removeAll(p("single")));
  EXPECT_FALSE(exists(p("single")));
  EXPECT_TRUE(exists(dir.path())) << "only the named path goes";
}

TEST_F(FsContract, MkdirAllMakesEveryMissingParent) {
  const std::string deep = p("a/b/c/d");
  ASSERT_FALSE(fs->mkdirAll(deep, 0755));
  auto st = fs->stat(deep);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->isDir);
  EXPECT_FALSE(fs->mkdirAll(deep, 0755)) << "an existing directory is fine";
  EXPECT_FALSE(fs->mkdirAll(deep + paths.separator(), 0755)) << "so is a trailing separator";

  put(p("plain"), "x");
  Error e = fs->mkdirAll(p("plain"), 0755);
  EXPECT_TRUE(e) << "a file is in the way";
  EXPECT_TRUE(fs->mkdirAll(p("plain/sub"), 0755));
}

TEST_F(FsContract, CyrillicNamesWork) {
  const std::string d = p("Иван");
  const std::string f = paths.join(d, "файл загрузки.txt");
  ASSERT_FALSE(fs->mkdirAll(d, 0755));
  put(f, "данные");
  EXPECT_EQ(get(f), "данные");
  auto st = fs->stat(f);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, static_cast<int64_t>(std::string("данные").size()));
  const std::string g = paths.join(d, "Ёлка ✓.bin");
  ASSERT_FALSE(fs->rename(f, g));
  EXPECT_EQ(get(g), "данные");
  expectOsError(fs->stat(f).error(), "stat", f, true);
  ASSERT_FALSE(fs->removeAll(d));
  EXPECT_FALSE(exists(d));
}

TEST_F(FsContract, PathsLongerThan260Work) {
  // Windows' old limit is 260 units for a whole path (248 for a directory);
  // these go well past it in steps of 50-unit names.
  std::string d = dir.path();
  for (int i = 0; i < 7; ++i) {
    d = paths.join(d, std::string(45, static_cast<char>('a' + i)) + "-каталог");
  }
  ASSERT_GT(d.size(), 300u);
  const std::string f = paths.join(d, std::string(60, 'f') + ".txt");
  ASSERT_FALSE(fs->mkdirAll(d, 0755)) << d;
  put(f, "far away");
  EXPECT_EQ(get(f), "far away");
  auto st = fs->stat(f);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 8);
  put(f, " and back", WriteMode::kAppend);
  const std::string g = paths.join(d, "renamed");
  ASSERT_FALSE(fs->rename(f, g));
  EXPECT_EQ(get(g), "far away and back");
  expectOsError(fs->openRead(f).error(), "open", f, true);
  ASSERT_FALSE(fs->remove(g));
  ASSERT_FALSE(fs->removeAll(paths.join(dir.path(), std::string(45, 'a') + "-каталог")));
  EXPECT_FALSE(exists(d));
}

TEST_F(FsContract, TempDirIsAnExistingDirectoryWithoutTrailingSeparator) {
  const std::string t = fs->tempDir();
  ASSERT_FALSE(t.empty());
  EXPECT_NE(t.back(), '/');
  EXPECT_NE(t.back(), '\\');
  EXPECT_TRUE(paths.isAbs(t)) << t;
  auto st = fs->stat(t);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(st->isDir);
}

}  // namespace
}  // namespace ks
