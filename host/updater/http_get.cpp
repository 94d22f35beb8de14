#include "updater/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vl::updater {

namespace {

bool global_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpHandlers* handlers = nullptr;
  std::string block;  // collects the body into whole 64 KiB blocks
  bool responded = false;
  bool stopped = false;

  // Status and length of the final response, told once before any body.
  bool respond() {
    if (responded) return !stopped;
    responded = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> stated;
    if (length >= 0) stated = static_cast<std::uint64_t>(length);
    if (handlers->on_response && !handlers->on_response(status, stated)) stopped = true;
    return !stopped;
  }

  bool flush() {
    if (block.empty() || stopped) return !stopped;
    bool go = !handlers->on_block || handlers->on_block(block);
    block.clear();
    if (!go) stopped = true;
    return go;
  }

  static size_t on_data(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (!t->respond()) return 0;
    size_t used = 0;
    while (used < n) {
      size_t take = std::min(kBlockSize - t->block.size(), n - used);
      t->block.append(data + used, take);
      used += take;
      if (t->block.size() == kBlockSize && !t->flush()) return 0;
    }
    return n;
  }
};

std::string library_text(CURLcode code, const char* detail) {
  std::string text = detail && *detail ? detail : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

HttpOutcome http_get(const std::string& url, const HttpHandlers& handlers) {
  HttpOutcome out;
  if (!global_ready()) {
    out.kind = HttpOutcome::Kind::NoClient;
    out.error = "libcurl 初始化失败";
    return out;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    out.kind = HttpOutcome::Kind::NoClient;
    out.error = "无法创建 HTTP 客户端";
    return out;
  }
  Transfer t;
  t.curl = curl.get();
  t.handlers = &handlers;
  t.block.reserve(kBlockSize);
  char detail[CURL_ERROR_SIZE] = {0};

  CURL* c = curl.get();
  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption o, auto v) {
    if (set == CURLE_OK) set = curl_easy_setopt(c, o, v);
  };
  opt(CURLOPT_URL, url.c_str());
  opt(CURLOPT_ERRORBUFFER, detail);
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, 5L);
  opt(CURLOPT_CONNECTTIMEOUT, 10L);
  opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
  opt(CURLOPT_LOW_SPEED_TIME, 30L);
  opt(CURLOPT_BUFFERSIZE, static_cast<long>(kBlockSize));
  opt(CURLOPT_WRITEFUNCTION, &Transfer::on_data);
  opt(CURLOPT_WRITEDATA, &t);
  if (set != CURLE_OK) {
    out.kind = HttpOutcome::Kind::NoClient;
    out.error = library_text(set, nullptr);
    return out;
  }

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  if (t.stopped) {
    out.kind = HttpOutcome::Kind::Stopped;
    return out;
  }
  if (rc != CURLE_OK) {
    // A final (non-redirect) status means the response had begun: the body
    // is what broke. Otherwise nothing usable ever arrived.
    bool began = t.responded || (out.status >= 100 && (out.status < 300 || out.status >= 400));
    out.kind = began ? HttpOutcome::Kind::Body : HttpOutcome::Kind::Transport;
    out.error = library_text(rc, detail);
    return out;
  }
  // An empty body still tells its status before the (absent) blocks.
  if (!t.respond() || !t.flush()) {
    out.kind = HttpOutcome::Kind::Stopped;
    return out;
  }
  return out;
}

}  // namespace vl::updater
