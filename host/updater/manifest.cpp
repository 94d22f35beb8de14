/*
 * Turns the body served by the update endpoint into a Manifest and joins its installer address to
 * the endpoint. The body is first parsed as one JSON object, then its known members are read one
 * by one as text. A failure at either stage leaves as std::runtime_error, which check_update()
 * rewraps as a CommandError.
 */
#include "updater/manifest.h"

#include <set>
#include <stdexcept>

#include "core/json.h"

namespace vl::updater {

namespace {

// nlohmann keeps the last of two equal keys silently; the manifest treats a
// repeated top-level member as a format error, so keys are watched while
// parsing.
json parse_strict(std::string_view body) {
  std::set<std::string> seen;
  std::string repeated;
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is the outermost object, so a name repeated inside a nested object passes.
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (!seen.insert(k).second && repeated.empty()) repeated = k;
    }
    // True keeps the value just parsed; the callback only observes.
    return true;
  };
  json doc;
  try {
    doc = json::parse(body.begin(), body.end(), watch);
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("不是有效的 JSON（") + e.what() + "）");
  }
  if (!repeated.empty()) throw std::runtime_error("成员 " + repeated + " 重复出现");
  if (!doc.is_object()) throw std::runtime_error("清单不是 JSON 对象");
  return doc;
}

std::string text_member(const json& doc, const char* key, bool required) {
  auto it = doc.find(key);
  if (it == doc.end()) {
    if (required) throw std::runtime_error(std::string("缺少成员 ") + key);
    return {};
  }
  // A member given as null is an error, not an absent member, even when it is optional.
  if (!it->is_string()) throw std::runtime_error(std::string("成员 ") + key + " 应为文本");
  return it->get<std::string>();
}

}  // namespace

Manifest parse_manifest(std::string_view body) {
  json doc = parse_strict(body);
  Manifest m;
  m.version = text_member(doc, "version", true);
  m.url = text_member(doc, "url", true);
  m.sha256 = text_member(doc, "sha256", false);
  m.notes = text_member(doc, "notes", false);
  m.published_at = text_member(doc, "publishedAt", false);
  m.signature = text_member(doc, "signature", false);
  return m;
}

std::string resolve_url(std::string_view endpoint, std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  // An endpoint ending in "/a/latest.json" with "./b.exe" gives "/a/b.exe".
  auto slash = endpoint.rfind('/');
  if (slash == std::string_view::npos) return std::string(url);
  while (url.starts_with("./")) url.remove_prefix(2);
  std::string out(endpoint.substr(0, slash));
  out += '/';
  out += url;
  return out;
}

}  // namespace vl::updater
