/*
 * Builds an error text from a numeric code: a fixed Chinese phrase picked by a switch, followed by
 * the library's or system's own message. Both public functions finish in with_detail() and differ
 * in their table and in where the message comes from. A code without its own case gets a general
 * phrase, so the message in parentheses may be the only exact part.
 */
#include "updater/failure_text.h"

#include <curl/curl.h>

#include <cerrno>

#include "platform/platform.h"

namespace vl::updater {

namespace {

// Strips line ends and blanks from the end of the detail, so the closing parenthesis follows the
// text directly. If nothing is left, the parentheses are omitted too.
std::string with_detail(const char* ours, std::string_view detail) {
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' '))
    detail.remove_suffix(1);
  std::string out = ours;
  if (!detail.empty()) {
    out += "（";
    out += detail;
    out += "）";
  }
  return out;
}

const char* network_text(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_UNSUPPORTED_PROTOCOL: return "不支持的地址协议，只支持 http 和 https";
    case CURLE_URL_MALFORMAT: return "地址格式错误";
    case CURLE_COULDNT_RESOLVE_PROXY: return "找不到代理服务器";
    case CURLE_COULDNT_RESOLVE_HOST: return "找不到服务器（请检查地址和网络）";
    case CURLE_COULDNT_CONNECT: return "无法连接到服务器";
    case CURLE_WEIRD_SERVER_REPLY: return "服务器的应答无法识别";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return "HTTP 连接出错";
    case CURLE_PARTIAL_FILE: return "服务器提前断开，数据不完整";
    case CURLE_WRITE_ERROR: return "接收数据时出错";
    case CURLE_OUT_OF_MEMORY: return "内存不足";
    case CURLE_OPERATION_TIMEDOUT: return "网络超时";
    case CURLE_RANGE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING: return "服务器的数据格式无法识别";
    case CURLE_TOO_MANY_REDIRECTS: return "重定向次数过多";
    case CURLE_GOT_NOTHING: return "服务器没有返回任何内容";
    case CURLE_SEND_ERROR: return "发送请求失败";
    case CURLE_RECV_ERROR: return "接收数据失败";
    case CURLE_SSL_CONNECT_ERROR: return "建立安全连接（TLS）失败";
    case CURLE_PEER_FAILED_VERIFICATION: return "服务器证书验证失败";
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE: return "无法读取证书";
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CIPHER: return "安全连接（TLS）设置失败";
    case CURLE_FILESIZE_EXCEEDED: return "数据超过大小上限";
    case CURLE_FAILED_INIT: return "网络客户端初始化失败";
    default: return "网络错误";
  }
}

// Codes share a phrase where the user sees the same obstacle: ENOTDIR and EEXIST both mean that
// something already at the path is in the way.
const char* file_text(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足";
    case EACCES:
    case EPERM: return "没有权限";
    case EROFS: return "磁盘为只读";
    case ENOENT: return "文件或文件夹不存在";
    case ENOTDIR:
    case EEXIST: return "同名文件挡住了路径";
    case EISDIR: return "同名文件夹挡住了路径";
    case EIO: return "磁盘读写出错";
    case EMFILE:
    case ENFILE: return "打开的文件过多";
    case ENAMETOOLONG: return "路径过长";
    default: return "文件操作失败";
  }
}

}  // namespace

std::string network_cause(int code, std::string_view detail) {
  // Declared outside the branch because detail becomes a view into it and is still read in the
  // return statement.
  std::string fallback;
  if (detail.empty()) {
    fallback = curl_easy_strerror(static_cast<CURLcode>(code));
    detail = fallback;
  }
  return with_detail(network_text(code), detail);
}

// Works from the given code and does not read errno here, so the caller must save errno before
// another call changes it.
std::string file_cause(int code) { return with_detail(file_text(code), platform::error_text(code)); }

}  // namespace vl::updater
