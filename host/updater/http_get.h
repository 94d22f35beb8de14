#pragma once
// One HTTP(S) GET with libcurl, streamed: the body arrives in blocks of at
// most 64 KiB. Only http and https are spoken; redirects (at most five) are
// followed here, one request at a time, so every address can be checked
// before anything is sent to it. Certificates are always verified.
// Connecting may take 10 s, a transfer that moves no byte for 30 s is given
// up. The system's proxy variables are honoured.
#include <chrono>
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
    Transport,  // no response: address, connection, TLS, redirects
    Body,       // the response started but its body broke off
    Stopped,    // a callback asked to stop
    Refused,    // `allow` refused an address (in `url`); nothing was sent to it
    TimedOut,   // the whole exchange passed its deadline
  };
  Kind kind = Kind::Done;
  long status = 0;
  std::string error;  // the cause in Chinese (Transport, Body, NoClient)
  std::string url;    // the address last asked for (the refused one for Refused)
};

struct HttpHandlers {
  // The final response's status and stated body length (nullopt when the
  // response does not state it); false stops the transfer.
  std::function<bool(long status, std::optional<std::uint64_t> length)> on_response;
  // One block of the body; false stops the transfer.
  std::function<bool(std::string_view block)> on_block;
  // Asked about once a second while the exchange runs, also when no byte
  // arrives; false stops the transfer.
  std::function<bool()> keep_going;
  // Decides on the first address and every redirect target; empty: all.
  std::function<bool(std::string_view url)> allow;
  // For the whole exchange, redirects included; zero: none.
  std::chrono::milliseconds deadline{0};
};

HttpOutcome http_get(const std::string& url, const HttpHandlers& handlers);

}  // namespace vl::updater
