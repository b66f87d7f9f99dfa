// An HttpClient that makes the real one on the first request. Making the
// native client sets up the HTTP stack (on Linux it loads and initialises
// libcurl and its TLS library), work that `version` and `copy-self` would
// spend for nothing; only an install goes on the network.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/http.h"

namespace ks {

class LazyHttpClient : public HttpClient {
 public:
  // `make` runs once, on the thread of the first get(); what it captures
  // must outlive this client.
  explicit LazyHttpClient(std::function<std::unique_ptr<HttpClient>()> make)
      : make_(std::move(make)) {}

  // Safe from several threads, as the client it stands for: concurrent
  // first calls wait for the one that makes the client.
  Result<std::unique_ptr<HttpResponse>> get(const Context& ctx, const HttpRequest& req) override {
    std::call_once(made_, [this] { real_ = make_(); });
    return real_->get(ctx, req);
  }

 private:
  std::function<std::unique_ptr<HttpClient>()> make_;
  std::once_flag made_;
  std::unique_ptr<HttpClient> real_;
};

}  // namespace ks
