// The libcurl HTTP client.
//
// Every request drives its own multi handle (so a response can be read on
// any thread and woken from any other), while connections, DNS answers and
// TLS sessions live in one share object for the whole client, so the
// download that follows a query reuses the query's connection.
//
// Trusted CAs: the system's, or SSL_CERT_FILE / SSL_CERT_DIR when set (test
// stands and QA servers with their own CA).
//
// libcurl is loaded by the first client made (curl_api.h). When it cannot
// be, the client is still made and every request fails with the loader's
// reason ("Get <url>: libcurl: cannot load libcurl.so.4: ...").
#pragma once

#include <memory>

#include "base/error.h"
#include "platform/env.h"
#include "platform/http.h"

namespace ks {

class CurlHttpClient : public HttpClient {
 public:
  // `env` supplies the proxy and CA variables; it must outlive the client.
  explicit CurlHttpClient(const Environment& env, const HttpTimeouts& timeouts = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<std::unique_ptr<HttpResponse>> get(const Context& ctx,
                                            const HttpRequest& req) override;

  struct Shared;

 private:
  const Environment& env_;
  HttpTimeouts timeouts_;
  std::shared_ptr<Shared> shared_;
  Error loadError_;
};

}  // namespace ks
