/*
 * Classifies addresses by scheme and host, and keeps the mutex-guarded state of the updater. A
 * check remembers its offer, and an installation then asks offered(), calls begin_install(), polls
 * cancelled() while it works and calls end_install() on every way out.
 */
#include "updater/session.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace vl::updater {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  // A part that cannot be read becomes empty text, which equals none of the schemes or hosts
  // compared below.
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return {};
  std::string out = text;
  curl_free(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad (the parser normalises other forms).
  if (!host.starts_with("127.")) return false;
  // The rest must be digits and dots, so a name such as "127.a.b" does not count as this machine.
  return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Scheme and host in lower case; empty when the address does not parse.
std::pair<std::string, std::string> scheme_and_host(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return {};
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  return {part(u.get(), CURLUPART_SCHEME), part(u.get(), CURLUPART_HOST)};
}

}  // namespace

bool trusted_transport(std::string_view url) {
  auto [scheme, host] = scheme_and_host(url);
  return scheme == "https" || (scheme == "http" && loopback_host(host));
}

bool plain_http(std::string_view url) {
  auto [scheme, host] = scheme_and_host(url);
  // An address that does not parse has an empty scheme and gets false here and from
  // trusted_transport(), so the two are not exact opposites.
  return scheme == "http" && !loopback_host(host);
}

void Session::remember(Offer offer) {
  std::lock_guard lock(mutex_);
  if (std::find(offers_.begin(), offers_.end(), offer) == offers_.end()) offers_.push_back(std::move(offer));
}

bool Session::offered(const Offer& offer) const {
  std::lock_guard lock(mutex_);
  return std::find(offers_.begin(), offers_.end(), offer) != offers_.end();
}

bool Session::begin_install() {
  std::lock_guard lock(mutex_);
  if (installing_) return false;
  installing_ = true;
  cancelled_ = false;
  return true;
}

void Session::end_install() {
  std::lock_guard lock(mutex_);
  installing_ = false;
  cancelled_ = false;
}

bool Session::cancel() {
  std::lock_guard lock(mutex_);
  // With nothing running the request leaves no trace, so it cannot stop the next installation.
  if (installing_) cancelled_ = true;
  return installing_;
}

bool Session::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace vl::updater
