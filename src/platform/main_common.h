// What both entry points do once they have the arguments as UTF-8.
#pragma once

#include <string>
#include <vector>

#include "platform/native_platform.h"
#include "platform/platform.h"

#ifndef KS_ENTRY
#define KS_ENTRY appMain
#endif

namespace ks {

int KS_ENTRY(Platform& platform, const std::vector<std::string>& args);

inline int runWithNativePlatform(const std::vector<std::string>& args) {
  NativePlatform native;
  return KS_ENTRY(native.platform, args);
}

}  // namespace ks
