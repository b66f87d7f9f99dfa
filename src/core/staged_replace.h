// Installation of a verified package: every file is unpacked into
// ".setup-staging" inside the install directory first; only then are the
// files moved into place, each previous file kept as ".old" until all are
// in, and every move undone newest first when one fails.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "core/extract_entry.h"
#include "core/payload_entries.h"
#include "core/retry_file_op.h"
#include "platform/platform.h"
#include "zip/zip_archive.h"

namespace ks {


// Installs the package zip at `packagePath` into `installDir` (absolute and
// clean). Errors:
//   "пакет не открывается как zip: %w"  nothing touched, not even the
//                                       install directory;
//   payloadEntries' errors              nothing touched;
//   a directory-creation error as is    at most new empty directories;
//   "распаковка %s: %w" (rel)           install directory unchanged;
//   "%s занят: %w" (rel)                the previous file could not be moved
//                                       aside within 60 s; all undone;
//   "замена %s: %w" (rel)               the new file could not be moved in;
//                                       all undone.
// After a failure every file that was replaced is back in place; new files
// are removed again, new directories stay. A ".old" that a killed run left
// without its file is taken as that file's backup (restored by a rollback,
// deleted after a success). On success a backup that cannot
// be deleted stays and is logged as "old file kept (in use): <path>"; the
// next installation removes it. The staging directory is gone afterwards
// in every case. Blocks for up to 60 s per locked file (on p.clock).
// The package is opened with FileSystem::openReadLocked and read only
// through that handle. Entries are unpacked on up to extractThreads()
// threads (see parallel_extract.h), so p.fs and the package's ReadFile are
// called from several threads at once; every thread has ended when the
// call returns.
Error installPayload(Platform& p, const std::string& packagePath,
                     const std::string& installDir, Log& log);

// The same for a package file that is already open, with the same errors:
// the handle through which the package's size, hash and signature were
// checked, so that the bytes checked are the bytes installed. The handle is
// kept until the call returns; its readAt must allow concurrent calls (the
// native ones do).
Error installPayloadFile(Platform& p, std::shared_ptr<ReadFile> package,
                         const std::string& installDir, Log& log);

// The same for an archive that is already open.
Error installArchive(Platform& p, const ZipArchive& zip, const std::string& installDir,
                     Log& log);

}  // namespace ks
