// Every native backend, made once and bundled as the Platform the program
// runs on.
#pragma once

#include <memory>

#include "platform/lazy_http.h"
#include "platform/native.h"
#include "platform/platform.h"

namespace ks {

class NativePlatform {
 public:
  NativePlatform() = default;
  NativePlatform(const NativePlatform&) = delete;
  NativePlatform& operator=(const NativePlatform&) = delete;

 private:
  // Declared before `platform`, which refers to them, and in the order of
  // their dependencies (host and HTTP read the environment).
  std::unique_ptr<FileSystem> fs_ = makeNativeFileSystem();
  std::unique_ptr<Console> console_ = makeNativeConsole();
  std::unique_ptr<Environment> env_ = makeNativeEnvironment();
  std::unique_ptr<Clock> clock_ = makeNativeClock();
  // The host and window backends cost nothing to make: both ask the system
  // only when called (USER32 is loaded on the first window call).
  std::unique_ptr<Host> host_ = makeNativeHost(*env_);
  std::unique_ptr<WindowMessenger> windows_ = makeNativeWindows();
  // Only an install goes on the network; nothing else pays for the client.
  LazyHttpClient http_{[&env = *env_] { return makeNativeHttpClient(env); }};

 public:
  Platform platform{*fs_, nativePathRules(), *console_, *env_, *clock_, *host_, *windows_,
                    http_};
};

}  // namespace ks
