// The libcurl functions the HTTP client calls, found at run time.
//
// The programs do not link libcurl: mapping it and the thirty-odd libraries
// it pulls in would cost every start several milliseconds, and only an
// install goes on the network. The client loads it on its first use.
#pragma once

#include <curl/curl.h>

#include "base/result.h"

namespace ks {

// The types come from the headers the programs are built with, so a libcurl
// whose functions differ in signature would be a different soname.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// libcurl.so.4, loaded and initialised (curl_global_init) by the first
// call, whichever thread makes it; concurrent first calls wait for it.
// Later calls return the same table, or the same error: "libcurl: cannot
// load ..." with the loader's reason when the library or one of the
// functions is missing. The library stays loaded until the process ends.
Result<const CurlApi*> curlApi();

// Loads `soname` and finds every function of the table in it, without
// initialising anything. On failure nothing stays loaded. curlApi() is this
// for libcurl.so.4; the name is a parameter for the tests of the failures.
Result<CurlApi> loadCurlApi(const char* soname);

}  // namespace ks
