#include "platform/posix/curl_api.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "base/format.h"

namespace ks {
namespace {

Error loadFailure(const char* soname, const std::string& reason) {
  return Error::make(format("libcurl: cannot load %s: %s", soname, reason));
}

}  // namespace

Result<CurlApi> loadCurlApi(const char* soname) {
  // RTLD_NOW: a libcurl whose own dependencies lack a symbol it needs is
  // refused here, with the loader's reason, instead of ending the process
  // at the first call that needs it. RTLD_LOCAL: its symbols (and its TLS
  // library's) must not bind anything the process loads later.
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return loadFailure(soname, why ? why : "dlopen failed");
  }
  CurlApi api{};
  std::string missing;
  auto find = [&](auto& fn, const char* name) {
    if (!missing.empty()) return;
    dlerror();
    void* sym = dlsym(lib, name);
    if (!sym) {
      const char* why = dlerror();
      missing = why ? why : std::string("no ") + name;
      return;
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
#define KS_CURL_FIND(name) find(api.name, "curl_" #name)
  KS_CURL_FIND(global_init);
  KS_CURL_FIND(easy_strerror);
  KS_CURL_FIND(easy_init);
  KS_CURL_FIND(easy_setopt);
  KS_CURL_FIND(easy_getinfo);
  KS_CURL_FIND(easy_pause);
  KS_CURL_FIND(easy_cleanup);
  KS_CURL_FIND(multi_init);
  KS_CURL_FIND(multi_add_handle);
  KS_CURL_FIND(multi_remove_handle);
  KS_CURL_FIND(multi_perform);
  KS_CURL_FIND(multi_poll);
  KS_CURL_FIND(multi_wakeup);
  KS_CURL_FIND(multi_info_read);
  KS_CURL_FIND(multi_strerror);
  KS_CURL_FIND(multi_cleanup);
  KS_CURL_FIND(share_init);
  KS_CURL_FIND(share_setopt);
  KS_CURL_FIND(share_cleanup);
  KS_CURL_FIND(slist_append);
  KS_CURL_FIND(slist_free_all);
#undef KS_CURL_FIND
  if (!missing.empty()) {
    dlclose(lib);
    return loadFailure(soname, missing);
  }
  return api;
}

Result<const CurlApi*> curlApi() {
  // Never unloaded: libcurl and its TLS library keep process-wide state
  // (and exit handlers) that would outlive an unmapped library.
  static const Result<CurlApi> loaded = [] {
    Result<CurlApi> api = loadCurlApi("libcurl.so.4");
    // libcurl wants this once, before any other call, from one thread.
    if (api) api->global_init(CURL_GLOBAL_DEFAULT);
    return api;
  }();
  if (!loaded) return loaded.error();
  return &*loaded;
}

}  // namespace ks
