// Unpacks a package's payload into a directory with extractAll, on a given
// number of threads, and prints the wall time: the measure of what parallel
// extraction would save in an install. Built and run by bench/run.sh.
//
//   extract_probe PACKAGE DESTDIR THREADS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/strings.h"
#include "core/parallel_extract.h"
#include "core/payload_entries.h"
#include "platform/native_platform.h"
#include "zip/zip_archive.h"

int main(int argc, char** argv) {
  using namespace ks;
  if (argc != 4) {
    std::fprintf(stderr, "usage: extract_probe PACKAGE DESTDIR THREADS\n");
    return 64;
  }
  NativePlatform native;
  Platform& p = native.platform;

  const auto t0 = std::chrono::steady_clock::now();
  Result<std::unique_ptr<ReadFile>> file = p.fs.openReadLocked(argv[1]);
  if (!file) return std::fprintf(stderr, "%s\n", file.error().message().c_str()), 1;
  Result<std::unique_ptr<ZipArchive>> zip = ZipArchive::open(std::move(*file));
  if (!zip) return std::fprintf(stderr, "%s\n", zip.error().message().c_str()), 1;
  Result<std::vector<payloadEntry>> entries = payloadEntries((*zip)->entries());
  if (!entries) return std::fprintf(stderr, "%s\n", entries.error().message().c_str()), 1;
  std::vector<extractJob> jobs;
  for (const payloadEntry& pe : *entries) {
    std::string dest = argv[2];
    for (std::string_view c : split(pe.rel, '\\')) dest = p.paths.join(dest, c);
    jobs.push_back({pe.file, std::move(dest)});
  }
  extractFailure f = extractAll(p, **zip, jobs, static_cast<unsigned>(std::atoi(argv[3])));
  if (f.err) {
    std::fprintf(stderr, "%s: %s\n", (*entries)[f.index].rel.c_str(), f.err.message().c_str());
    return 1;
  }
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f\n", s);
  return 0;
}
