#pragma once
// Causes of update failures in the desk's own language: the network
// library's and the system's error codes get a Chinese text, with the
// library's own words after it in full-width parentheses when they add
// something (an address, a port, a certificate name).
#include <string>
#include <string_view>

namespace vl::updater {

// `code` is a libcurl result code, `detail` the library's message for it
// (may be empty).
std::string network_cause(int code, std::string_view detail);

// An errno-style code of a file operation.
std::string file_cause(int code);

}  // namespace vl::updater
