#include "updater/updater.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>

#include "core/command_registry.h"
#include "updater/http_get.h"
#include "updater/manifest.h"
#include "updater/verify.h"
#include "updater/version.h"

namespace vl::updater {

namespace {

constexpr std::size_t kManifestLimit = 4 * 1024 * 1024;
constexpr const char* kDigestRefused =
    "安装包校验失败（服务器上的安装包与更新清单不一致），请稍后重试或联系管理员获取完整安装包";
constexpr const char* kSignatureRefused =
    "安装包签名校验失败（安装包不是发布方签名的版本），请稍后重试或联系管理员获取完整安装包";

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }
bool success(long status) { return status >= 200 && status <= 299; }

std::string fetch_manifest(const std::string& endpoint) {
  std::string body;
  bool too_large = false;
  HttpHandlers h;
  h.on_response = [](long status, std::optional<std::uint64_t>) { return success(status); };
  h.on_block = [&](std::string_view block) {
    if (body.size() + block.size() > kManifestLimit) return !(too_large = true);
    body.append(block);
    return true;
  };
  HttpOutcome out = http_get(endpoint, h);
  using K = HttpOutcome::Kind;
  if (out.kind == K::NoClient) throw CommandError("初始化网络客户端失败：" + out.error);
  if (out.kind == K::Transport) throw CommandError("连接更新服务器失败：" + out.error);
  if (!success(out.status)) throw CommandError("更新服务器返回 HTTP " + std::to_string(out.status));
  if (too_large) throw CommandError("读取更新清单失败：清单超过 4 MiB");
  if (out.kind == K::Body) throw CommandError("读取更新清单失败：" + out.error);
  return body;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Streams the body into `file`, telling whole percents while the length is
// known. Failures throw CommandError with the installer texts.
void download(const Context& ctx, const std::string& url, const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, FileCloser> out;
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  int last_percent = 0;
  std::optional<std::string> failure;

  HttpHandlers h;
  h.on_response = [&](long status, std::optional<std::uint64_t> stated) {
    if (!success(status)) return false;
    out.reset(std::fopen(file.c_str(), "wb"));
    if (!out) {
      failure = "创建安装包文件失败（" + file.string() + "）：" + platform::error_text(errno);
      return false;
    }
    length = stated;
    return true;
  };
  h.on_block = [&](std::string_view block) {
    if (std::fwrite(block.data(), 1, block.size(), out.get()) != block.size()) {
      failure = "写入安装包失败：" + platform::error_text(errno ? errno : EIO);
      return false;
    }
    received += block.size();
    if (length && *length > 0) {
      std::uint64_t p = received * 100 / *length;
      int percent = static_cast<int>(p > 100 ? 100 : p);
      if (percent != last_percent) {
        last_percent = percent;
        if (ctx.events) ctx.events->emit("update://progress", percent);
      }
    }
    return true;
  };

  HttpOutcome res = http_get(url, h);
  if (failure) throw CommandError(*failure);
  using K = HttpOutcome::Kind;
  if (res.kind == K::NoClient) throw CommandError("初始化网络客户端失败：" + res.error);
  if (res.kind == K::Transport) throw CommandError("下载安装包失败：" + res.error);
  if (!success(res.status)) throw CommandError("下载安装包失败：服务器返回 HTTP " + std::to_string(res.status));
  if (res.kind == K::Body) throw CommandError("下载中断：" + res.error);
  // A full disk often shows only when the buffered tail is written out.
  if (out && std::fflush(out.get()) != 0) throw CommandError("写入安装包失败：" + platform::error_text(errno));
  std::FILE* f = out.release();
  if (f && std::fclose(f) != 0) throw CommandError("写入安装包失败：" + platform::error_text(errno));
}

void refuse(const std::filesystem::path& file, const char* text) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  throw CommandError(text);
}

}  // namespace

std::filesystem::path installer_path(const Context& ctx, const std::string& version) {
  return ctx.data_folder() / "updates" / ctx.installer_name(version);
}

json check_update(const Context& ctx, const std::optional<std::string>& endpoint_arg) {
  std::string endpoint = endpoint_arg && !blank(*endpoint_arg) ? *endpoint_arg : ctx.default_endpoint;
  std::string body = fetch_manifest(endpoint);
  Manifest m;
  try {
    m = parse_manifest(body);
  } catch (const std::runtime_error& e) {
    throw CommandError(std::string("更新清单格式错误：") + e.what());
  }
  if (!ctx.release_public_key.empty() && m.signature.empty())
    throw CommandError("更新清单格式错误：缺少成员 signature（本程序只接受发布方签名的更新）");

  json result = {{"currentVersion", ctx.app_version}, {"latestVersion", m.version}, {"update", nullptr}};
  if (compare_versions(read_version(m.version), read_version(ctx.app_version)) <= 0) return result;
  json offer = {{"version", m.version},  {"url", resolve_url(endpoint, m.url)}, {"sha256", m.sha256},
                {"notes", m.notes},      {"publishedAt", m.published_at},    {"currentVersion", ctx.app_version}};
  if (!m.signature.empty()) offer["signature"] = m.signature;
  result["update"] = std::move(offer);
  return result;
}

void install_update(const Context& ctx, const InstallRequest& req) {
  std::filesystem::path folder = ctx.data_folder() / "updates";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw CommandError("创建更新目录失败（" + folder.string() + "）：" + ec.message());
  std::filesystem::path file = folder / ctx.installer_name(req.version);

  download(ctx, req.url, file);

  std::string digest = sha256_file(file);
  if (!digest_matches(req.sha256, digest)) {
    std::cerr << "[更新] 安装包校验失败：清单 sha256=" << req.sha256 << "，实际=" << digest << std::endl;
    refuse(file, kDigestRefused);
  }
  if (!ctx.release_public_key.empty() && !signature_valid(ctx.release_public_key, req.signature, digest)) {
    std::cerr << "[更新] 安装包签名校验失败：" << file.string() << std::endl;
    refuse(file, kSignatureRefused);
  }

  if (auto err = ctx.launch(file)) throw CommandError("启动安装程序失败：" + *err);
  ctx.end_program(0);
}

}  // namespace vl::updater
