/*
 * Makes one blocking HTTP exchange with libcurl from a JSON description and turns the outcome into
 * JSON. Method, address and headers are held against fixed rules before anything is sent, then
 * collect gathers the response into a Sink on the caller's stack. A reply with any HTTP status
 * counts as a result, and so does a timeout; refusals and other transport failures are thrown as
 * CommandError.
 */
#include "account_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string_view>

namespace vl {

namespace {

// Only what the account client forms passes: its two methods, http(s)
// addresses, its device-proof headers, and no line breaks anywhere a header
// could be smuggled in.
constexpr std::array<std::string_view, 4> kHeaders = {"X-Client-DynamicFactor", "X-Client-Cipher", "Content-Type",
                                                      "X-Client-IP"};
constexpr std::size_t kMaxBody = 1 << 20;
constexpr std::int64_t kMaxTimeoutMs = 60000;

// Reading each byte as unsigned keeps UTF-8 bytes (0x80 and up) from going negative and passing
// for control characters. A tab counts as one here.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool http_address(std::string_view url) {
  return (url.starts_with("http://") || url.starts_with("https://")) && !has_control(url) &&
         url.find(' ') == std::string_view::npos;
}

struct Sink {
  std::string body;
  bool too_big = false;
};

// libcurl's write callback, called for each chunk. Returning fewer bytes than offered makes curl
// fail the transfer, and too_big tells the caller why. A body of exactly 1048576 bytes still fits;
// one more byte is refused.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > kMaxBody) {
    sink->too_big = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, n);
  return n;
}

void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

json account_http_exchange(const json& args) {
  std::string method = arg::text(args, "method");
  std::string url = arg::text(args, "url");
  const json& headers = arg::object(args, "headers");
  auto body = arg::optional_text(args, "body");
  // Zero would mean "no limit" to curl, hence the lower bound: 0 becomes 1, and 90000 becomes
  // 60000.
  std::int64_t timeout = std::clamp<std::int64_t>(arg::integer(args, "timeoutMs"), 1, kMaxTimeoutMs);
  if (method != "GET" && method != "POST") throw CommandError("账号服务请求被拒绝：不支持的方法 " + method);
  if (!http_address(url)) throw CommandError("账号服务请求被拒绝：地址不是 http/https");

  curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw CommandError("账号服务请求失败：无法创建请求");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  auto append = [&](const std::string& line) {
    // Returns the head of the list, or null with the old list left intact. The old pointer is
    // released before the reset because it belongs to the same list, which reset would otherwise
    // free.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw CommandError("账号服务请求失败：内存不足");
    list.release();
    list.reset(next);
  };
  for (const auto& [name, value] : headers.items()) {
    if (std::find(kHeaders.begin(), kHeaders.end(), name) == kHeaders.end())
      throw CommandError("账号服务请求被拒绝：不允许的请求头 " + name);
    if (!value.is_string() || has_control(value.get_ref<const std::string&>()))
      throw CommandError("账号服务请求被拒绝：请求头 " + name + " 的值无效");
    append(name + ": " + value.get<std::string>());
  }
  append("Expect:");  // no 100-continue round trip for small bodies

  char error[CURL_ERROR_SIZE] = {0};
  Sink sink;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect goes back to the caller as its own status and body, so the headers are not passed
  // on to another address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (method == "POST") {
    const std::string& payload = body ? *body : std::string();
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Set before the body: COPYPOSTFIELDS copies this many bytes, so a NUL inside the payload does
    // not cut it short.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, payload.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OPERATION_TIMEDOUT) return json{{"timedOut", true}};
  if (sink.too_big) throw CommandError("账号服务请求失败：响应超过 1 MiB");
  // The buffer stays empty when curl has no detail to add; the general text for the code stands
  // in.
  if (rc != CURLE_OK) throw CommandError(std::string("账号服务请求失败：") + (error[0] ? error : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The body goes back as JSON text: bytes that are not UTF-8 become U+FFFD.
  json text = json::parse(json(sink.body).dump(-1, ' ', false, json::error_handler_t::replace));
  return json{{"status", status}, {"body", std::move(text)}};
}

// Runs on a worker because the exchange can block for up to 60 seconds.
void register_account_commands(CommandRegistry& commands) {
  commands.add("account_http_request", account_http_exchange, RunOn::Worker);
}

}  // namespace vl
