#include "core/staged_replace.h"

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

// Undoes the replacements newest first. Nothing here is retried or
// reported: each step is the best that can still be done.
void undo(FileSystem& fs, const std::vector<replaced>& done) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    (void)fs.remove(it->target);
    if (!it->backup.empty()) (void)fs.rename(it->backup, it->target);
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

  std::vector<extractJob> jobs;
  jobs.reserve(entries->size());
  for (const payloadEntry& pe : *entries) {
    jobs.push_back({pe.file, joinRel(p.paths, staging, pe.rel)});
  }
  // extractAll has joined its threads when it returns, so nothing is still
  // writing into staging when dropStaging removes it.
  const extractFailure failed = extractAll(p, zip, jobs, extractThreads());
  if (failed.err) return errorf("распаковка %s: %w", (*entries)[failed.index].rel, failed.err);

  std::vector<replaced> done;
  done.reserve(entries->size());
  for (size_t i = 0; i < entries->size(); ++i) {
    const payloadEntry& pe = (*entries)[i];
    const std::string& source = jobs[i].dest;
    replaced r{joinRel(p.paths, installDir, pe.rel), {}};
    if (Error e = p.fs.mkdirAll(std::string(p.paths.dirName(r.target)), 0755)) {
      undo(p.fs, done);
      return e;
    }
    // Only a target known to be missing goes without a backup: if its
    // status cannot be read for another reason, moving it aside either
    // works or fails, and both are safe, while overwriting it is not.
    Result<FileInfo> st = p.fs.stat(r.target);
    const std::string backup = r.target + std::string(kBackupSuffix);
    if (st || !is(st.error(), ErrNotExist)) {
      r.backup = backup;
      // A backup an earlier run could not delete.
      (void)p.fs.remove(r.backup);
      if (Error e = retryFileOp(p.clock, [&] { return p.fs.rename(r.target, r.backup); })) {
        undo(p.fs, done);
        return errorf("%s занят: %w", pe.rel, e);
      }
    } else if (p.fs.stat(backup)) {
      // A backup without its file: a run was killed between moving the
      // previous file aside and moving its successor in. That backup is
      // the previous file, so it serves as this move's backup: put back by
      // a rollback, deleted with the others after a success.
      r.backup = backup;
    }
    if (Error e = retryFileOp(p.clock, [&] { return p.fs.rename(source, r.target); })) {
      if (!r.backup.empty()) (void)p.fs.rename(r.backup, r.target);
      undo(p.fs, done);
      return errorf("замена %s: %w", pe.rel, e);
    }
    done.push_back(std::move(r));
  }

  for (const replaced& r : done) {
    if (r.backup.empty()) continue;
    if (p.fs.remove(r.backup)) log.logf("old file kept (in use): %s", r.backup);
  }
  return {};
}

}  // namespace ks
