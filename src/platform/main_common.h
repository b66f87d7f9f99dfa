// What both entry points do once they have the arguments as UTF-8.
#pragma once

#include <string>
#include <vector>

#include "platform/lazy_http.h"
#include "platform/native.h"
#include "platform/platform.h"

#ifndef KS_ENTRY
#define KS_ENTRY appMain
#endif

namespace ks {

int KS_ENTRY(Platform& platform, const std::vector<std::string>& args);

inline int runWithNativePlatform(const std::vector<std::string>& args) {
  auto fs = makeNativeFileSystem();
  auto console = makeNativeConsole();
  auto env = makeNativeEnvironment();
  auto clock = makeNativeClock();
  // The host and window backends cost nothing to make: both ask the system
  // only when called (USER32 is loaded on the first window call).
  auto host = makeNativeHost(*env);
  auto windows = makeNativeWindows();
  // Declared after env, so destroyed before it.
  LazyHttpClient http([&env = *env] { return makeNativeHttpClient(env); });
  Platform platform{*fs, nativePathRules(), *console, *env, *clock, *host, *windows, http};
  return KS_ENTRY(platform, args);
}

}  // namespace ks
