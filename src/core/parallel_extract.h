// Unpacking many zip entries with several threads, with the outcome of a
// one-by-one loop: the error reported is that of the first failing entry in
// list order. installArchive (staged_replace.h) unpacks into its staging
// directory with it.
//
// Inflating is the bulk of an install's CPU time, and the entries are
// independent, so two cores unpack a package in a little over half the time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/platform.h"
#include "zip/zip_archive.h"

namespace ks {

struct extractJob {
  const ZipEntry* entry = nullptr;  // of the archive passed to extractAll
  std::string dest;                 // the file to write
};

struct extractFailure {
  Error err;         // none when every job succeeded
  size_t index = 0;  // the failing job, when err is set
};

// How many threads to use: the processors there are, at most 4 (beyond that
// the disk, not the CPU, sets the pace), at least 1.
unsigned extractThreads();

// Runs extractEntry for every job, `threads` at a time (1 or less: on the
// calling thread, in order). Jobs are started in list order; once a job has
// failed no later job is started, and every earlier one is finished, so the
// failure reported is the first in list order, as a sequential loop would
// report it. Later jobs already running are finished and their files left,
// like the failing job's, for the caller to remove with the rest of the
// staging directory. The file system and the archive's file are used from
// several threads at once: both must allow it. The native ones do: their
// calls share no state, and readAt is a positional read (pread; ReadFile
// with an OVERLAPPED offset) that neither uses nor needs a file position.
extractFailure extractAll(Platform& p, const ZipArchive& zip,
                          const std::vector<extractJob>& jobs, unsigned threads);

// The same for `count` jobs made one at a time by `jobAt` (called from the
// worker threads, at most once per index): a package of thousands of
// entries then never holds all their destination paths at once.
extractFailure extractAll(Platform& p, const ZipArchive& zip, size_t count,
                          const std::function<extractJob(size_t)>& jobAt, unsigned threads);

}  // namespace ks
