// The Linux entry point.
#include "platform/main_common.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Entries are unpacked on several threads, and glibc gives each thread
  // its own malloc arena, whose freed blocks stay resident: about half a
  // megabyte of peak memory for nothing. The threads allocate once per
  // entry, so sharing one arena costs no measurable time.
  mallopt(M_ARENA_MAX, 1);
#endif
  return ks::runWithNativePlatform(std::vector<std::string>(argv + 1, argv + argc));
}
