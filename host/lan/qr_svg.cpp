/*
 * Encodes a text as a QR code and draws it as SVG: a white square, then a single path holding one
 * small closed square per dark module.
 */
#include "lan/qr_svg.h"

#include <algorithm>
#include <cstdint>
#include <qrcodegen.hpp>
#include <vector>

namespace vl::lan {

std::string qr_svg(const std::string& text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  std::vector<QrSegment> segments;
  // makeSegments() takes a C string and would stop at the first NUL, so such a text is encoded as
  // raw bytes.
  if (text.find('\0') == std::string::npos) {
    segments = QrSegment::makeSegments(text.c_str());
  } else {
    segments.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
  }
  // Level M exactly: the encoder must not raise it.
  QrCode qr = QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1,
                                     false);
  constexpr int kQuiet = 4;
  const int modules = qr.getSize() + 2 * kQuiet;
  // Rounds up to whole pixels per module: 21 modules plus the quiet zone make 29, 228 / 29 gives
  // 7, and the side is 203 px.
  const int edge = std::max(1, (200 + modules - 1) / modules);
  const std::string side = std::to_string(modules * edge);
  const std::string e = std::to_string(edge);

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + side + "\" height=\"" + side +
         "\" viewBox=\"0 0 " + side + " " + side + "\" shape-rendering=\"crispEdges\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + side + "\" height=\"" + side + "\" fill=\"#fff\"/>";
  svg += "<path fill=\"#000\" d=\"";
  for (int y = 0; y < qr.getSize(); ++y) {
    for (int x = 0; x < qr.getSize(); ++x) {
      if (!qr.getModule(x, y)) continue;
      // With an edge of 7, the module at 0,0 becomes "M28,28h7v7h-7z".
      svg += "M" + std::to_string((x + kQuiet) * edge) + "," + std::to_string((y + kQuiet) * edge) + "h" + e + "v" +
             e + "h-" + e + "z";
    }
  }
  svg += "\"/></svg>\n";
  return svg;
}

}  // namespace vl::lan
