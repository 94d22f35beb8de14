/*
 * Performs an HTTP GET with libcurl and follows redirects in its own loop, so that each address
 * can be approved before it is contacted. One curl handle and one Transfer serve all hops: curl's
 * callbacks update the Transfer during curl_easy_perform(), and the loop then reads its flags to
 * choose the outcome. Headers arrive before the body, so a redirect is known by the time its body
 * has to be dropped. When on_response, on_block or keep_going returns false, the stopped flag is
 * set and takes precedence over curl's error code.
 */
#include "updater/http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "updater/failure_text.h"

namespace vl::updater {

namespace {

constexpr int kMaxRedirects = 5;
using Clock = std::chrono::steady_clock;

// Concurrent first callers wait in call_once until the setup is done. The result is kept, so a
// failed setup is not tried again.
bool global_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

bool redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// One request of the exchange. A redirect's own body is dropped; the final
// response's status and length are told once, before any of its body.
struct Transfer {
  CURL* curl = nullptr;
  const HttpHandlers* handlers = nullptr;
  std::string block;  // collects the body into whole 64 KiB blocks
  bool location = false;  // the current response names a redirect target
  bool responded = false;
  bool stopped = false;

  // Both conditions are needed: a 302 without a Location header counts as the final response and
  // goes to the handlers.
  bool redirecting() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return location && redirect_status(status);
  }

  bool respond() {
    if (responded) return !stopped;
    responded = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Curl gives -1 when no length is stated; stated then stays empty, which is different from a
    // stated length of 0.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> stated;
    if (length >= 0) stated = static_cast<std::uint64_t>(length);
    if (handlers->on_response && !handlers->on_response(status, stated)) stopped = true;
    return !stopped;
  }

  bool flush() {
    // An empty block is not handed over, and after a stop no further block reaches the handler.
    if (block.empty() || stopped) return !stopped;
    bool go = !handlers->on_block || handlers->on_block(block);
    block.clear();
    if (!go) stopped = true;
    return go;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) t->location = false;  // a new response (1xx, redirect, final)
    // Header names ignore case, so the first nine characters are lowered before comparing:
    // "LOCATION: /a" matches "location:".
    if (line.size() > 9) {
      std::string name(line.substr(0, 9));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name == "location:") t->location = true;
    }
    return size * count;
  }

  static size_t on_data(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (t->redirecting()) return n;
    // Returning less than n makes curl abort with a write error; http_get() sees the stopped flag
    // first and reports Stopped instead.
    if (!t->respond()) return 0;
    size_t used = 0;
    while (used < n) {
      // With 64 KiB blocks, 60 KiB already held and 16 KiB arriving, 4 KiB complete the block and
      // 12 KiB start the next. A short remainder waits for the flush at the end of http_get().
      size_t take = std::min(kBlockSize - t->block.size(), n - used);
      t->block.append(data + used, take);
      used += take;
      if (t->block.size() == kBlockSize && !t->flush()) return 0;
    }
    return n;
  }

  // Curl calls this also while no data flows, so keep_going can end a stalled transfer; a nonzero
  // answer aborts it.
  static int on_tick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    if (t->handlers->keep_going && !t->handlers->keep_going()) t->stopped = true;
    return t->stopped ? 1 : 0;
  }
};

HttpOutcome fail(HttpOutcome::Kind kind, std::string error, std::string url) {
  HttpOutcome out;
  out.kind = kind;
  out.error = std::move(error);
  out.url = std::move(url);
  return out;
}

}  // namespace

HttpOutcome http_get(const std::string& first_url, const HttpHandlers& handlers) {
  using K = HttpOutcome::Kind;
  if (!global_ready()) return fail(K::NoClient, "网络库初始化失败", first_url);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail(K::NoClient, "无法创建网络客户端", first_url);
  CURL* c = curl.get();
  Transfer t;
  t.curl = c;
  t.handlers = &handlers;
  t.block.reserve(kBlockSize);
  char detail[CURL_ERROR_SIZE] = {0};

  CURLcode set = CURLE_OK;
  // Keeps the first failure and skips the options after it, so one check at the end is enough. The
  // setter is variadic, so numbers must be passed as long, hence 1L.
  auto opt = [&](CURLoption o, auto v) {
    if (set == CURLE_OK) set = curl_easy_setopt(c, o, v);
  };
  opt(CURLOPT_ERRORBUFFER, detail);
  // Keeps curl from using signals, which are unsuitable in a program with several threads.
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  // Hands each redirect back to the loop below, where allow() judges the new address.
  opt(CURLOPT_FOLLOWLOCATION, 0L);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  opt(CURLOPT_CONNECTTIMEOUT, 10L);
  // Gives up after 30 seconds below 1 byte per second; a slow download that keeps moving is not
  // cut off by this.
  opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
  opt(CURLOPT_LOW_SPEED_TIME, 30L);
  opt(CURLOPT_BUFFERSIZE, static_cast<long>(kBlockSize));
  opt(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  opt(CURLOPT_HEADERDATA, &t);
  opt(CURLOPT_WRITEFUNCTION, &Transfer::on_data);
  opt(CURLOPT_WRITEDATA, &t);
  // Without this curl never calls on_tick.
  opt(CURLOPT_NOPROGRESS, 0L);
  opt(CURLOPT_XFERINFOFUNCTION, &Transfer::on_tick);
  opt(CURLOPT_XFERINFODATA, &t);
  if (set != CURLE_OK) return fail(K::NoClient, network_cause(set, ""), first_url);

  // One end time covers all hops: with a 10 second deadline and 4 seconds spent on a redirect, the
  // next request gets 6. A deadline of zero means no overall limit.
  const auto until = Clock::now() + handlers.deadline;
  std::string url = first_url;
  for (int hop = 0;; ++hop) {
    if (handlers.allow && !handlers.allow(url)) return fail(K::Refused, "", url);
    if (handlers.deadline.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return fail(K::TimedOut, "", url);
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    // Clears what the previous hop left. The responded flag needs no reset, because a redirect's
    // body is dropped before respond() is called.
    detail[0] = '\0';
    t.location = false;
    if (curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK)
      return fail(K::Transport, network_cause(CURLE_URL_MALFORMAT, ""), url);

    CURLcode rc = curl_easy_perform(c);
    HttpOutcome out;
    out.url = url;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    if (t.stopped) {
      out.kind = K::Stopped;
      return out;
    }
    // The library's clock may fire a little before ours reaches the deadline.
    if (rc == CURLE_OPERATION_TIMEDOUT && handlers.deadline.count() > 0 &&
        Clock::now() + std::chrono::milliseconds(250) >= until) {
      // A timeout well before the deadline, such as the 10 second connect limit, is reported below
      // as an ordinary failure.
      out.kind = K::TimedOut;
      return out;
    }
    if (rc != CURLE_OK) {
      // Once the final response has begun, its body is what broke.
      out.kind = t.responded ? K::Body : K::Transport;
      out.error = network_cause(rc, detail);
      return out;
    }
    if (t.redirecting()) {
      char* next = nullptr;
      // Curl resolves a relative target against the current address. It owns the returned text, so
      // the text is copied into url before the handle is used again.
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
      if (!next) return fail(K::Transport, network_cause(CURLE_URL_MALFORMAT, "redirect without a target"), url);
      // Hops count from 0, so five redirects are followed and the sixth fails.
      if (hop + 1 > kMaxRedirects) return fail(K::Transport, network_cause(CURLE_TOO_MANY_REDIRECTS, ""), url);
      url = next;
      continue;
    }
    // An empty body still tells its status before the (absent) blocks.
    if (!t.respond() || !t.flush()) out.kind = K::Stopped;
    // HTTP error statuses such as 404 also arrive here as completed exchanges; the caller must
    // look at the status.
    return out;
  }
}

}  // namespace vl::updater
