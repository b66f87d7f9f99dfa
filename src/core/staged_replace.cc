#include "core/staged_replace.h"

#include <cstdint>
#include <vector>

#include "base/format.h"
#include "base/scope_exit.h"
#include "base/strings.h"
#include "core/parallel_extract.h"

namespace ks {
namespace {

// rel always uses "\"; joining component by component gives the platform's
// own form (the same string on Windows, "/" on Linux).
std::string joinRel(const PathRules& paths, const std::string& base, const std::string& rel) {
  std::string out = base;
  for (std::string_view c : split(rel, '\\')) out = paths.join(out, c);
  return out;
}

// One file moved into place: the entry's index, and whether the previous
// file was kept as its ".old". Paths are made again when needed, so a
// package of thousands of files costs a few bytes per file here.
struct replaced {
  uint32_t index;
  bool backedUp;
};

// Where one entry goes below `root`, and its backup.
struct entryPaths {
  const PathRules& paths;
  const std::vector<payloadEntry>& entries;
  std::string target(const std::string& root, size_t i) const {
    return joinRel(paths, root, entries[i].rel);
  }
  static std::string backupOf(const std::string& target) {
    return target + std::string(kBackupSuffix);
  }
};

// Undoes the replacements newest first. Nothing here is retried or
// reported: each step is the best that can still be done.
void undo(FileSystem& fs, const entryPaths& at, const std::string& installDir,
          const std::vector<replaced>& done) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    const std::string target = at.target(installDir, it->index);
    (void)fs.remove(target);
    if (it->backedUp) (void)fs.rename(entryPaths::backupOf(target), target);
  }
}

}  // namespace

Error installPayload(Platform& p, const std::string& packagePath,
                     const std::string& installDir, Log& log) {
  // Locked, so that nobody changes the package between the first and the
  // last byte unpacked.
  Result<std::unique_ptr<ReadFile>> file = p.fs.openReadLocked(packagePath);
  if (!file) return errorf("пакет не открывается как zip: %w", file.error());
  return installPayloadFile(p, std::move(*file), installDir, log);
}

Error installPayloadFile(Platform& p, std::shared_ptr<ReadFile> package,
                         const std::string& installDir, Log& log) {
  Result<std::unique_ptr<ZipArchive>> zip = ZipArchive::open(std::move(package));
  if (!zip) return errorf("пакет не открывается как zip: %w", zip.error());
  return installArchive(p, **zip, installDir, log);
}

Error installArchive(Platform& p, const ZipArchive& zip, const std::string& installDir,
                     Log& log) {
  Result<std::vector<payloadEntry>> entries = payloadEntries(zip.entries());
  if (!entries) return entries.error();

  if (Error e = p.fs.mkdirAll(installDir, 0755)) return e;
  const std::string staging = p.paths.join(installDir, kStagingDirName);
  // Left behind by a run that was killed.
  (void)p.fs.removeAll(staging);
  if (Error e = p.fs.mkdirAll(staging, 0755)) return e;
  ScopeExit dropStaging([&] { (void)p.fs.removeAll(staging); });

  const entryPaths at{p.paths, *entries};
  // extractAll has joined its threads when it returns, so nothing is still
  // writing into staging when dropStaging removes it.
  const extractFailure failed = extractAll(
      p, zip, entries->size(),
      [&](size_t i) { return extractJob{(*entries)[i].file, at.target(staging, i)}; },
      extractThreads());
  if (failed.err) return errorf("распаковка %s: %w", (*entries)[failed.index].rel, failed.err);

  std::vector<replaced> done;
  done.reserve(entries->size());
  for (size_t i = 0; i < entries->size(); ++i) {
    const payloadEntry& pe = (*entries)[i];
    const std::string source = at.target(staging, i);
    const std::string target = at.target(installDir, i);
    const std::string backup = entryPaths::backupOf(target);
    replaced r{static_cast<uint32_t>(i), false};
    if (Error e = p.fs.mkdirAll(std::string(p.paths.dirName(target)), 0755)) {
      undo(p.fs, at, installDir, done);
      return e;
    }
    // Only a target known to be missing goes without a backup: if its
    // status cannot be read for another reason, moving it aside either
    // works or fails, and both are safe, while overwriting it is not.
    Result<FileInfo> st = p.fs.stat(target);
    if (st || !is(st.error(), ErrNotExist)) {
      r.backedUp = true;
      // A backup an earlier run could not delete.
      (void)p.fs.remove(backup);
      if (Error e = retryFileOp(p.clock, [&] { return p.fs.rename(target, backup); })) {
        undo(p.fs, at, installDir, done);
        return errorf("%s занят: %w", pe.rel, e);
      }
    } else if (p.fs.stat(backup)) {
      // A backup without its file: a run was killed between moving the
      // previous file aside and moving its successor in. That backup is
      // the previous file, so it serves as this move's backup: put back by
      // a rollback, deleted with the others after a success.
      r.backedUp = true;
    }
    if (Error e = retryFileOp(p.clock, [&] { return p.fs.rename(source, target); })) {
      if (r.backedUp) (void)p.fs.rename(backup, target);
      undo(p.fs, at, installDir, done);
      return errorf("замена %s: %w", pe.rel, e);
    }
    done.push_back(r);
  }

  for (const replaced& r : done) {
    if (!r.backedUp) continue;
    const std::string backup = entryPaths::backupOf(at.target(installDir, r.index));
    if (p.fs.remove(backup)) log.logf("old file kept (in use): %s", backup);
  }
  return {};
}

}  // namespace ks
