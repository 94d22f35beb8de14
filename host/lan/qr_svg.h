#pragma once
// QR code pictures for the join address.
#include <string>

namespace vl::lan {

// An SVG document of the QR code of `text` (level M, quiet zone of 4
// modules, at least 200 px). Throws std::length_error when `text` does not
// fit into a QR code.
std::string qr_svg(const std::string& text);

}  // namespace vl::lan
