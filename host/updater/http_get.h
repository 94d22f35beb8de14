#pragma once
// One HTTP(S) GET with libcurl, streamed: the body arrives in blocks of at
// most 64 KiB. Only http and https are spoken, also after a redirect (at most
// five are followed); connecting may take 10 s, a transfer that moves no byte
// for 30 s is given up. The system's proxy variables are honoured.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vl::updater {

inline constexpr std::size_t kBlockSize = 64 * 1024;

struct HttpOutcome {
  enum class Kind {
    Done,       // the whole body was received (status may still be outside 2xx)
    NoClient,   // the client could not be set up
    Transport,  // no response: address, connection, TLS, redirect refused
    Body,       // the response started but its body broke off
    Stopped,    // a callback asked to stop
  };
  Kind kind = Kind::Done;
  long status = 0;
  std::string error;  // the library's text for everything but Done / Stopped
};

struct HttpHandlers {
  // The final response's status and stated body length (nullopt when the
  // response does not state it); false stops the transfer.
  std::function<bool(long status, std::optional<std::uint64_t> length)> on_response;
  // One block of the body; false stops the transfer.
  std::function<bool(std::string_view block)> on_block;
};

HttpOutcome http_get(const std::string& url, const HttpHandlers& handlers);

}  // namespace vl::updater
