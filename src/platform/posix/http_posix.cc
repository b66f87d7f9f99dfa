#include "platform/posix/http_posix.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <mutex>

#include "base/format.h"
#include "platform/http_errors.h"
#include "platform/http_headers.h"
#include "platform/http_url.h"
#include "platform/posix/curl_api.h"
#include "platform/proxy_rules.h"

namespace ks {
namespace {

constexpr long kIdleConnectionSeconds = 30;
// How long one wait in the transfer loop lasts at most: the loop also
// notices a passed deadline, which calls no cancel hook, this often.
constexpr int kPollMs = 50;
// The body buffered ahead of the reader before the transfer is paused: as
// much as the reader takes in one call (the download copies 256 KiB at a
// time), so that a fast server costs no more memory than one such chunk.
constexpr size_t kMaxBuffered = 256 << 10;

// What a failed transfer was, from libcurl's code and how far it got.
struct CurlFailure {
  CURLcode code = CURLE_OK;
  bool viaProxy = false;
  long connectCode = 0;  // the proxy's answer to CONNECT, 0 when none
  bool tcpConnected = false;
  bool https = false;
  bool tlsDone = false;
};

NetErrorKind curlErrorKind(const CurlFailure& f) {
  // A proxy that answered CONNECT with an error: 407 is the one the user
  // can act on; the others keep libcurl's own words, which name the code.
  if (f.viaProxy && f.connectCode != 0 && (f.connectCode < 200 || f.connectCode > 299)) {
    return f.connectCode == 407 ? NetErrorKind::kProxyAuthRequired : NetErrorKind::kUnclassified;
  }
  switch (f.code) {
    case CURLE_COULDNT_RESOLVE_PROXY: return NetErrorKind::kProxyUnreachable;
    case CURLE_COULDNT_RESOLVE_HOST: return NetErrorKind::kNameNotResolved;
    // Through a proxy the only TCP connection libcurl makes is the proxy's.
    case CURLE_COULDNT_CONNECT:
      return f.viaProxy ? NetErrorKind::kProxyUnreachable : NetErrorKind::kConnectionRefused;
    case CURLE_OPERATION_TIMEDOUT:
      // There is no overall time-out, so this is the connect time-out (TCP
      // and TLS together): which half it caught tells the kinds apart.
      if (!f.tcpConnected) {
        return f.viaProxy ? NetErrorKind::kProxyUnreachable : NetErrorKind::kConnectTimeout;
      }
      if (f.https && !f.tlsDone) return NetErrorKind::kHandshakeTimeout;
      return NetErrorKind::kResponseTimeout;
    case CURLE_PEER_FAILED_VERIFICATION: return NetErrorKind::kTlsUntrusted;
    case CURLE_SSL_CONNECT_ERROR: return NetErrorKind::kTlsHandshake;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return NetErrorKind::kConnectionReset;
    // A CA file or folder that cannot be read (SSL_CERT_FILE, SSL_CERT_DIR)
    // is this machine's set-up, not an interception: libcurl's words say it.
    default: return NetErrorKind::kUnclassified;
  }
}

Error curlError(const CurlApi& curl, const std::string& url, const CurlFailure& f,
                const char* detail, const std::string& proxy) {
  std::string reason = curl.easy_strerror(f.code);
  if (detail && *detail && reason != detail) reason += std::string(": ") + detail;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  NetErrorKind kind = curlErrorKind(f);
  if (kind == NetErrorKind::kUnclassified) {
    return Error::make(format("Get %q: %s", url, reason)).withDetail(kHttpClientCode, f.code);
  }
  return netError(url, kind, format("curl %d: %s", static_cast<int64_t>(f.code), reason), f.code,
                  proxyDisplayName(proxy));
}

// Wakes the transfer's poll from the thread that cancels the context. The
// hook may run after the transfer is gone, so it holds this, not the
// transfer, and the transfer clears `multi` before freeing it.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
};

}  // namespace

// The share object and its locks; held by the client and by every transfer
// (a response that outlives its client still uses the share).
struct CurlHttpClient::Shared {
  const CurlApi* curl = nullptr;  // null when libcurl could not be loaded
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  ~Shared() {
    if (share) curl->share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[data].unlock();
  }
};

namespace {

// One hop of a GET: an easy handle on a multi handle of its own.
class CurlTransfer : public HttpResponse {
 public:
  CurlTransfer(const Context& ctx, std::string url,
               std::shared_ptr<CurlHttpClient::Shared> shared, const HttpTimeouts& timeouts)
      : ctx_(ctx),
        url_(std::move(url)),
        shared_(std::move(shared)),
        curl_(*shared_->curl),
        timeouts_(timeouts) {}

  ~CurlTransfer() override {
    ctx_.removeOnCancel(cancelId_);
    {
      std::lock_guard<std::mutex> lock(waker_->mu);
      waker_->multi = nullptr;
    }
    if (multi_ && easy_) curl_.multi_remove_handle(multi_, easy_);
    if (easy_) curl_.easy_cleanup(easy_);
    if (multi_) curl_.multi_cleanup(multi_);
    curl_.slist_free_all(headerList_);
  }

  Error start(const Environment& env, const std::string& proxy, const HeaderList& headers) {
    CURLSH* share = shared_->share;
    multi_ = curl_.multi_init();
    easy_ = curl_.easy_init();
    if (!multi_ || !easy_) return Error::make(format("Get %q: curl init failed", url_));
    bool unpack = !hasHeader(headers, "Range");
    proxy_ = proxy;
    for (const auto& [k, v] : headers) {
      headerList_ = curl_.slist_append(headerList_, (k + ": " + v).c_str());
    }
    CURL* e = easy_;
    errbuf_[0] = 0;
    curl_.easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl_.easy_setopt(e, CURLOPT_URL, url_.c_str());
    curl_.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed one hop at a time by the client, which
    // chooses the proxy anew for each hop and refuses https to http.
    curl_.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy is a direct connection; libcurl's own reading of the
    // proxy variables is off either way.
    curl_.easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_.easy_setopt(e, CURLOPT_NOPROXY, "");
    curl_.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_.easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);
    if (unpack) curl_.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    // One stream per connection: HTTP/2 connections may not move between
    // the threads that share them.
    curl_.easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // libcurl times the connection set-up as a whole, TCP (through a proxy
    // too) plus TLS; the TLS handshake alone is timed by the transfer loop.
    curl_.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((timeouts_.connect + timeouts_.handshake).count()));
    curl_.easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_.easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_.easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_.easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_.easy_setopt(e, CURLOPT_SHARE, share);
    std::string caFile = env.get("SSL_CERT_FILE"), caDir = env.get("SSL_CERT_DIR");
    if (!caFile.empty()) {
      curl_.easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
      curl_.easy_setopt(e, CURLOPT_PROXY_CAINFO, caFile.c_str());
    }
    if (!caDir.empty()) {
      curl_.easy_setopt(e, CURLOPT_CAPATH, caDir.c_str());
      curl_.easy_setopt(e, CURLOPT_PROXY_CAPATH, caDir.c_str());
    }
    curl_.easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_.easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_.easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    curl_.easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_.easy_setopt(e, CURLOPT_PREREQFUNCTION, &CurlTransfer::onSend);
    curl_.easy_setopt(e, CURLOPT_PREREQDATA, this);
    // libcurl's connect time covers TLS too, so the first bytes going out
    // are what shows that TCP is up and when the handshake began. The
    // debug hook sees them; it is called only in verbose mode, and it
    // keeps libcurl's verbose texts off stderr.
    curl_.easy_setopt(e, CURLOPT_DEBUGFUNCTION, &CurlTransfer::onDebug);
    curl_.easy_setopt(e, CURLOPT_DEBUGDATA, this);
    curl_.easy_setopt(e, CURLOPT_VERBOSE, 1L);
    unpacking_ = unpack;

    https_ = url_.rfind("https:", 0) == 0 || url_.rfind("HTTPS:", 0) == 0;
    waker_->multi = multi_;
    CURLMcode mc = curl_.multi_add_handle(multi_, easy_);
    if (mc != CURLM_OK) {
      return Error::make(format("Get %q: %s", url_, curl_.multi_strerror(mc)));
    }
    cancelId_ = ctx_.onCancel([w = waker_, wakeup = curl_.multi_wakeup] {
      std::lock_guard<std::mutex> lock(w->mu);
      if (w->multi) wakeup(w->multi);
    });
    return {};
  }

  // Runs the transfer until the final headers of this hop are in.
  Error awaitHeaders() {
    while (!headersDone_ && !finished_) {
      if (Error e = step()) return e;
      if (headersDone_ || finished_) break;
      if (Error e = checkSetupTimes()) return e;
      curl_.multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
    if (!headersDone_) {
      if (result_ == CURLE_OK) return Error::make(format("Get %q: no response", url_));
      return failure();
    }
    return {};
  }

  int status() const override { return status_; }
  int64_t contentLength() const override {
    return announcedLength(headers_, unpacking_ && isGzipCoded(headers_));
  }
  std::string header(const std::string& name) const override {
    return findHeader(headers_, name);
  }

  Result<size_t> read(void* out, size_t n) override {
    if (n == 0) return size_t{0};
    while (pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
      if (finished_) {
        if (result_ != CURLE_OK) return failure();
        return size_t{0};
      }
      if (paused_) {
        paused_ = false;
        curl_.easy_pause(easy_, CURLPAUSE_CONT);
        continue;
      }
      if (Error e = step()) return e;
      if (pos_ < buf_.size() || finished_) continue;
      curl_.multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
    size_t k = std::min(n, buf_.size() - pos_);
    std::memcpy(out, buf_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  // One round of the multi handle; fails only when the context ended.
  Error step() {
    if (ctx_.done()) return errorf("Get %q: %w", url_, ctx_.err());
    int running = 0;
    curl_.multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* m = curl_.multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
        finished_ = true;
        result_ = m->data.result;
      }
    }
    return {};
  }

  Error failure() {
    CurlFailure f;
    f.code = result_;
    f.viaProxy = !proxy_.empty();
    curl_.easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &f.connectCode);
    curl_off_t secured = 0;
    curl_.easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &secured);
    f.tcpConnected = tcpUp_;
    f.https = https_;
    f.tlsDone = secured > 0 || sentAt_.has_value();
    return curlError(curl_, url_, f, errbuf_, proxy_);
  }

  // The handshake and header time-outs, which libcurl has no options for.
  Error checkSetupTimes() {
    auto now = std::chrono::steady_clock::now();
    if (sentAt_) {
      if (now - *sentAt_ > timeouts_.responseHeaders) {
        return netError(url_, NetErrorKind::kResponseTimeout,
                        format("no response headers within %d ms",
                               static_cast<int64_t>(timeouts_.responseHeaders.count())),
                        0);
      }
      return {};
    }
    // Before the request goes out: the handshake began but has not ended
    // for longer than it may take.
    if (https_ && tlsStartedAt_ && now - *tlsStartedAt_ > timeouts_.handshake) {
      return netError(url_, NetErrorKind::kHandshakeTimeout,
                      format("no TLS handshake within %d ms",
                             static_cast<int64_t>(timeouts_.handshake.count())),
                      0);
    }
    return {};
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<CurlTransfer*>(self);
    std::string_view line(data, size * n);
    if (t->headersDone_) return size * n;  // trailers
    if (int code = parseStatusLine(line)) {
      t->status_ = code;
      t->headers_.clear();
    } else if (line == "\r\n" || line == "\n") {
      // The end of a response's headers; a 1xx is followed by another.
      if (t->status_ >= 200) t->headersDone_ = true;
    } else {
      std::pair<std::string, std::string> h;
      if (parseHeaderLine(line, &h)) t->headers_.push_back(std::move(h));
    }
    return size * n;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<CurlTransfer*>(self);
    if (t->buf_.size() - t->pos_ >= kMaxBuffered) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->headersDone_ = true;
    t->buf_.append(data, size * n);
    return size * n;
  }

  static int onDebug(CURL*, curl_infotype type, char*, size_t, void* self) {
    auto* t = static_cast<CurlTransfer*>(self);
    switch (type) {
      case CURLINFO_SSL_DATA_OUT:
        if (!t->tlsStartedAt_) t->tlsStartedAt_ = std::chrono::steady_clock::now();
        t->tcpUp_ = true;
        break;
      case CURLINFO_HEADER_OUT:
      case CURLINFO_DATA_OUT:
        t->tcpUp_ = true;
        break;
      default:
        break;
    }
    return 0;
  }

  static int onSend(void* self, char*, char*, int, int) {
    static_cast<CurlTransfer*>(self)->sentAt_ = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
  }

  Context ctx_;
  std::string url_;
  std::shared_ptr<CurlHttpClient::Shared> shared_;
  const CurlApi& curl_;
  HttpTimeouts timeouts_;
  std::string proxy_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  uint64_t cancelId_ = 0;
  char errbuf_[CURL_ERROR_SIZE];

  bool unpacking_ = false;
  bool https_ = false;
  bool tcpUp_ = false;
  std::optional<std::chrono::steady_clock::time_point> tlsStartedAt_;
  std::optional<std::chrono::steady_clock::time_point> sentAt_;
  int status_ = 0;
  HeaderList headers_;
  bool headersDone_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  bool paused_ = false;
  std::string buf_;
  size_t pos_ = 0;
};

}  // namespace

CurlHttpClient::CurlHttpClient(const Environment& env, const HttpTimeouts& timeouts)
    : env_(env), timeouts_(timeouts), shared_(std::make_shared<Shared>()) {
  auto loaded = curlApi();
  if (!loaded) {
    loadError_ = loaded.error();
    return;
  }
  const CurlApi& curl = **loaded;
  shared_->curl = &curl;
  CURLSH* sh = curl.share_init();
  if (sh) {
    curl.share_setopt(sh, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl.share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl.share_setopt(sh, CURLSHOPT_USERDATA, shared_.get());
    curl.share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl.share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl.share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  shared_->share = sh;
}

CurlHttpClient::~CurlHttpClient() = default;

Result<std::unique_ptr<HttpResponse>> CurlHttpClient::get(const Context& ctx,
                                                          const HttpRequest& req) {
  if (loadError_) return errorf("Get %q: %w", req.url, loadError_);
  std::string url = req.url;
  for (int hop = 0;; ++hop) {
    if (ctx.done()) return errorf("Get %q: %w", url, ctx.err());
    auto parts = parseUrl(url);
    if (!parts) return errorf("Get %q: %w", url, parts.error());
    if (parts->scheme != "http" && parts->scheme != "https") {
      return Error::make(format("Get %q: unsupported protocol scheme %q", url, parts->scheme));
    }
    auto proxy = proxyForRequest(env_, *parts);
    if (!proxy) return errorf("Get %q: %w", url, proxy.error());

    auto t = std::make_unique<CurlTransfer>(ctx, url, shared_, timeouts_);
    if (Error e = t->start(env_, *proxy, req.headers)) return e;
    if (Error e = t->awaitHeaders()) return e;
    auto next = nextHop(url, *parts, *proxy, t->status(), t->header("Location"), hop);
    if (!next) return next.error();
    if (!*next) return std::unique_ptr<HttpResponse>(std::move(t));
    url = **next;
  }
}

}  // namespace ks

namespace ks {

std::unique_ptr<HttpClient> makeNativeHttpClient(const Environment& env,
                                                 const HttpTimeouts& timeouts) {
  return std::make_unique<CurlHttpClient>(env, timeouts);
}

}  // namespace ks
