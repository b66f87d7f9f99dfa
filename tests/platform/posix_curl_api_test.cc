// The Linux client loads libcurl itself; when that fails, its requests must
// say why instead of the process dying in the loader.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/curl_api.h"

namespace ks {
namespace {

TEST(CurlApi, MissingLibraryNamedWithLoaderReason) {
  auto api = loadCurlApi("libks-absent.so.0");
  ASSERT_FALSE(api);
  std::string msg = api.error().message();
  EXPECT_EQ(msg.rfind("libcurl: cannot load libks-absent.so.0: ", 0), 0u) << msg;
}

// libz is loaded in every test run (the zip reader needs it) and has none
// of curl's functions.
TEST(CurlApi, LibraryWithoutCurlFunctionsRefused) {
  auto api = loadCurlApi("libz.so.1");
  ASSERT_FALSE(api);
  std::string msg = api.error().message();
  EXPECT_EQ(msg.rfind("libcurl: cannot load libz.so.1: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("curl_global_init"), std::string::npos) << msg;
}

}  // namespace
}  // namespace ks
