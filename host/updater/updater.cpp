/*
 * Runs the update from check to installer start. check_update() fetches and parses the manifest,
 * compares versions and answers with an offer; install_update() takes such an offer back,
 * downloads the file, verifies it from disk, launches it and ends the program. Without a release
 * key, the Session links the two: only an offer remembered by a check may be installed. With a
 * key, the signature over the file's digest decides instead. Network callbacks can only answer
 * false, so they leave the reason in local variables that are turned into a CommandError after
 * http_get() returns.
 */
#include "updater/updater.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>

#include "core/command_registry.h"
#include "updater/failure_text.h"
#include "updater/http_get.h"
#include "updater/manifest.h"
#include "updater/verify.h"
#include "updater/version.h"

namespace vl::updater {

namespace {

// fetch_manifest() names this limit as 4 MB in its failure text, so the two change together.
constexpr std::size_t kManifestLimit = 4 * 1024 * 1024;
constexpr const char* kDigestRefused =
    "安装包校验失败（服务器上的安装包与更新清单不一致），请稍后重试或联系管理员获取完整安装包";
constexpr const char* kSignatureRefused =
    "安装包签名校验失败（安装包不是发布方签名的版本），请稍后重试或联系管理员获取完整安装包";
constexpr const char* kHttpsOnly = "本版本没有内置发布签名公钥，只接受经过证书验证的 https 连接";

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }
bool success(long status) { return status >= 200 && status <= 299; }
// Without a release key nothing but the connection vouches for an update.
bool https_only(const Context& ctx) { return ctx.release_public_key.empty(); }

std::string insecure(const char* what, const std::string& url) {
  return std::string(what) + "不安全（" + url + "）：" + kHttpsOnly;
}

// Whole minutes are told as minutes, everything else as seconds rounded up: 60000 ms gives 1 分钟,
// 90000 ms gives 90 秒, 1500 ms gives 2 秒.
std::string duration_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms >= 60'000 && ms % 60'000 == 0) return std::to_string(ms / 60'000) + " 分钟";
  return std::to_string((ms + 999) / 1000) + " 秒";
}

// Rounds up, so one byte over 256 MiB reads 257 MB and not the same figure as the limit.
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

void allow_trusted_only(const Context& ctx, HttpHandlers& h) {
  // Other schemes are left to the client, which speaks only http and https.
  if (https_only(ctx)) h.allow = [](std::string_view url) { return !plain_http(url); };
}

std::string fetch_manifest(const Context& ctx, const std::string& endpoint) {
  std::string body;
  bool too_large = false, responded = false;
  HttpHandlers h;
  // The assignment notes that a response came, whatever its status; a status outside 2xx then
  // stops the transfer before its body is read.
  h.on_response = [&](long status, std::optional<std::uint64_t>) { return (responded = true) && success(status); };
  h.on_block = [&](std::string_view block) {
    // Tested before the append, so the body never grows past the limit. The assignment sets the
    // flag and its negation returns false.
    if (body.size() + block.size() > kManifestLimit) return !(too_large = true);
    body.append(block);
    return true;
  };
  h.deadline = ctx.manifest_deadline;
  allow_trusted_only(ctx, h);
  HttpOutcome out = http_get(endpoint, h);
  using K = HttpOutcome::Kind;
  if (out.kind == K::Refused) throw CommandError(insecure("更新地址", out.url));
  if (out.kind == K::NoClient) throw CommandError("初始化网络客户端失败：" + out.error);
  // Must come before the status test: with no response the status is still 0 and would be reported
  // as HTTP 0.
  if (out.kind == K::TimedOut && !responded)
    throw CommandError("连接更新服务器失败：" + duration_text(ctx.manifest_deadline) + "内没有应答");
  if (out.kind == K::Transport) throw CommandError("连接更新服务器失败：" + out.error);
  if (!success(out.status)) throw CommandError("更新服务器返回 HTTP " + std::to_string(out.status));
  // A transfer stopped by a callback has no test of its own kind. Its two causes here are a bad
  // status and this flag, and both are covered before the body is returned.
  if (too_large) throw CommandError("读取更新清单失败：清单超过 4 MB");
  if (out.kind == K::TimedOut)
    throw CommandError("读取更新清单失败：" + duration_text(ctx.manifest_deadline) + "内没有读完");
  if (out.kind == K::Body) throw CommandError("读取更新清单失败：" + out.error);
  return body;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Streams the body into `file`, telling whole percents while the length is
// known. Failures throw CommandError with the installer texts; the part
// already written stays (at most the installer limit) for the next attempt
// of the same version to overwrite.
void download(const Context& ctx, const std::string& url, const std::filesystem::path& file) {
  // Opened only once the status and the stated length have passed, so a refused response does not
  // truncate a file left by an earlier attempt.
  std::unique_ptr<std::FILE, FileCloser> out;
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  int last_percent = 0;
  std::optional<std::string> failure;
  const std::string limit = megabytes(ctx.installer_limit);

  HttpHandlers h;
  h.on_response = [&](long status, std::optional<std::uint64_t> stated) {
    if (!success(status)) return false;
    if (stated && *stated > ctx.installer_limit) {
      failure = "下载安装包失败：安装包过大（服务器声明 " + megabytes(*stated) + "，上限 " + limit + "）";
      return false;
    }
    out.reset(std::fopen(file.c_str(), "wb"));
    if (!out) {
      failure = "创建安装包文件失败（" + file.string() + "）：" + file_cause(errno);
      return false;
    }
    length = stated;
    return true;
  };
  h.on_block = [&](std::string_view block) {
    if (ctx.session->cancelled()) return false;
    // Counts the bytes that really arrive, because the stated length may be missing or wrong.
    if (received + block.size() > ctx.installer_limit) {
      failure = "下载中断：安装包超过 " + limit + " 上限";
      return false;
    }
    if (std::fwrite(block.data(), 1, block.size(), out.get()) != block.size()) {
      // A short write may leave errno at 0; EIO then stands in so that the text still names a
      // cause.
      failure = "写入安装包失败：" + file_cause(errno ? errno : EIO);
      return false;
    }
    received += block.size();
    // A stated length of 0 would divide by zero. For 200 bytes, 1 received gives 0 percent and
    // emits nothing, since last_percent starts at 0; 150 received gives 75.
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
  // on_block sees a cancel only when data arrives; this one also notices it while the connection
  // is silent.
  h.keep_going = [&] { return !ctx.session->cancelled(); };
  h.deadline = ctx.download_deadline;
  allow_trusted_only(ctx, h);

  HttpOutcome res = http_get(url, h);
  // Thrown first because the outcome itself only says that a callback stopped, often with a 2xx
  // status, and none of the later tests would catch it.
  if (failure) throw CommandError(*failure);
  using K = HttpOutcome::Kind;
  // Comes before the network causes, so a cancelled download is reported as cancelled even if the
  // connection failed as well.
  if (ctx.session->cancelled()) throw CommandError(kCancelledText);
  if (res.kind == K::Refused) throw CommandError("下载安装包失败：" + insecure("安装包地址", res.url));
  if (res.kind == K::NoClient) throw CommandError("初始化网络客户端失败：" + res.error);
  if (res.kind == K::TimedOut)
    throw CommandError("下载中断：" + duration_text(ctx.download_deadline) + "内没有下载完成，请检查网络后重试");
  if (res.kind == K::Transport) throw CommandError("下载安装包失败：" + res.error);
  if (!success(res.status)) throw CommandError("下载安装包失败：服务器返回 HTTP " + std::to_string(res.status));
  if (res.kind == K::Body) throw CommandError("下载中断：" + res.error);
  // A full disk often shows only when the buffered tail is written out.
  if (out && std::fflush(out.get()) != 0) throw CommandError("写入安装包失败：" + file_cause(errno));
  // Taken from the smart pointer because its deleter would drop the result of fclose. The file
  // must also be closed before it is hashed and launched.
  std::FILE* f = out.release();
  if (f && std::fclose(f) != 0) throw CommandError("写入安装包失败：" + file_cause(errno));
}

// Always throws, so callers do not go on to the launch. A failed removal is ignored to keep the
// verification text as the reported cause.
void refuse(const std::filesystem::path& file, const char* text) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  throw CommandError(text);
}

void verify_and_start(const Context& ctx, const InstallRequest& req, const std::filesystem::path& file) {
  std::string digest = sha256_file(file);
  // An offer with an empty sha256 fails here too, although the manifest parser lets that member be
  // absent.
  if (!digest_matches(req.sha256, digest)) {
    std::cerr << "[更新] 安装包校验失败：清单 sha256=" << req.sha256 << "，实际=" << digest << std::endl;
    refuse(file, kDigestRefused);
  }
  // The signature is checked against the digest computed from the file, not the manifest's text,
  // which may differ in letter case or surrounding blanks.
  if (!ctx.release_public_key.empty() && !signature_valid(ctx.release_public_key, req.signature, digest)) {
    std::cerr << "[更新] 安装包签名校验失败：" << file.string() << std::endl;
    refuse(file, kSignatureRefused);
  }
  // The operator's cancel wins until the installer is actually started.
  if (ctx.session->cancelled()) throw CommandError(kCancelledText);
  if (auto err = ctx.launch(file)) throw CommandError("启动安装程序失败：" + *err);
}

}  // namespace

std::filesystem::path installer_path(const Context& ctx, const std::string& version) {
  return ctx.data_folder() / "updates" / ctx.installer_name(version);
}

ordered_json check_update(const Context& ctx, const std::optional<std::string>& endpoint_arg) {
  std::string endpoint = endpoint_arg && !blank(*endpoint_arg) ? *endpoint_arg : ctx.default_endpoint;
  std::string body = fetch_manifest(ctx, endpoint);
  Manifest m;
  try {
    m = parse_manifest(body);
  } catch (const std::runtime_error& e) {
    throw CommandError(std::string("更新清单格式错误：") + e.what());
  }
  // Tested before the versions are compared, so a build with a key rejects an unsigned manifest
  // even when it offers nothing newer.
  if (!https_only(ctx) && m.signature.empty())
    throw CommandError("更新清单格式错误：缺少成员 signature（本程序只接受发布方签名的更新）");

  ordered_json result = {{"currentVersion", ctx.app_version}, {"latestVersion", m.version}, {"update", nullptr}};
  // An equal or older version leaves "update" null.
  if (compare_versions(read_version(m.version), read_version(ctx.app_version)) <= 0) return result;
  std::string url = resolve_url(endpoint, m.url);
  if (https_only(ctx)) {
    if (!trusted_transport(url)) throw CommandError(insecure("安装包地址", url));
    // The resolved address is stored, the same text the offer carries; install_update() must be
    // given all three strings unchanged.
    ctx.session->remember({m.version, url, m.sha256});
  }
  ordered_json offer = {{"version", m.version},        {"url", url},
                        {"sha256", m.sha256},          {"notes", m.notes},
                        {"publishedAt", m.published_at}, {"currentVersion", ctx.app_version}};
  if (!m.signature.empty()) offer["signature"] = m.signature;
  result["update"] = std::move(offer);
  return result;
}

void install_update(const Context& ctx, const InstallRequest& req) {
  std::filesystem::path folder = ctx.data_folder() / "updates";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw CommandError("创建更新目录失败（" + folder.string() + "）：" + file_cause(ec.value()));
  std::filesystem::path file = folder / ctx.installer_name(req.version);
  if (https_only(ctx) && !ctx.session->offered({req.version, req.url, req.sha256}))
    throw CommandError("安装包来源未经验证（" + req.url +
                       "）：本版本没有内置发布签名公钥，只安装经 https 检查更新得到的安装包，请重新检查更新");

  // Everything that can throw before this point needs no end_install(). From here on, both ways
  // out must call it.
  if (!ctx.session->begin_install()) throw CommandError("已有更新正在下载，请等它结束后再试");
  try {
    download(ctx, req.url, file);
    verify_and_start(ctx, req, file);
  } catch (...) {
    // Without this, one failed download would leave the session marked as running and block every
    // later installation.
    ctx.session->end_install();
    throw;
  }
  ctx.session->end_install();
  ctx.end_program(0);
}

// Only sets the flag and returns at once; the running installation stops at its next look at it.
bool cancel_update(const Context& ctx) { return ctx.session->cancel(); }

std::string trust_text(const Context& ctx) {
  if (https_only(ctx)) return "更新校验：本版本没有内置发布签名公钥，只安装经过证书验证的 https 更新服务器提供的安装包";
  return "更新校验：只安装带有发布方签名的安装包";
}

}  // namespace vl::updater
