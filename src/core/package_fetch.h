// The walk over the update servers that ends in one verified package file
// in the cache, or in a failure code: 3 when no package was obtained, 4 when
// one was refused (signature, plain-http URL, corrupt download).
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/log.h"
#include "core/options.h"
#include "platform/platform.h"

namespace ks {

// "на сервере нет пакета Korvanta Launcher для этого компьютера"
inline constexpr Sentinel ErrNoPackage{
    "на сервере нет пакета Korvanta Launcher для этого компьютера"};

struct fetchOutcome {
  std::string path;
  // The package, open and checked (see downloadVerified): install from it.
  std::shared_ptr<ReadFile> file;
  std::string version;
  std::string arch;
  int code = 0;  // 0 on success, else 3 or 4
  Error err;
};

fetchOutcome fetchPayload(Platform& p, const Context& ctx, const options& opts, Log& log);

}  // namespace ks
