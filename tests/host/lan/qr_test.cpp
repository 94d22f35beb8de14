// QR pictures: the SVG facts the terminal dialog relies on.
#include "lan/qr_svg.h"

#include <gtest/gtest.h>

#include <qrcodegen.hpp>
#include <regex>

namespace vl::lan {
namespace {

int attribute(const std::string& svg, const std::string& name) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(svg, m, std::regex("<svg[^>]* " + name + "=\"(\\d+)\""))) << name;
  return m.empty() ? -1 : std::stoi(m[1]);
}

TEST(LanQr, SvgShape) {
  for (std::string text : std::vector<std::string>{"http://192.168.1.5:8765/t/1", "1", std::string(300, 'a'), "终端·1号道"}) {
    SCOPED_TRACE(text);
    auto svg = qr_svg(text);
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
    EXPECT_NE(svg.find("fill=\"#fff\""), std::string::npos);
    EXPECT_NE(svg.find("<path fill=\"#000\""), std::string::npos);
    int w = attribute(svg, "width"), h = attribute(svg, "height");
    EXPECT_EQ(w, h);
    EXPECT_GE(w, 200);
    EXPECT_NE(svg.find("viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(w) + "\""), std::string::npos);

    // Level M exactly, smallest version; 4 modules of quiet zone.
    auto qr = qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(text.c_str()),
                                                qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    int modules = qr.getSize() + 8;
    int edge = std::max(1, (200 + modules - 1) / modules);
    EXPECT_EQ(w, modules * edge);
    int dark = 0;
    for (int y = 0; y < qr.getSize(); ++y)
      for (int x = 0; x < qr.getSize(); ++x) dark += qr.getModule(x, y);
    std::size_t squares = 0;
    for (std::size_t p = svg.find('M'); p != std::string::npos; p = svg.find('M', p + 1)) ++squares;
    EXPECT_EQ(squares, static_cast<std::size_t>(dark));
    // The first dark module (top-left finder) sits inside the quiet zone.
    EXPECT_NE(svg.find("M" + std::to_string(4 * edge) + "," + std::to_string(4 * edge) + "h"), std::string::npos);
  }
}

TEST(LanQr, JoinAddressIsASmallSymbol) {
  // 24 bytes fit version 2 (25 modules) at level M: 33 modules with the
  // quiet zone, 7 px each. 31 bytes need version 3: 37 modules, 6 px each.
  EXPECT_EQ(attribute(qr_svg("http://10.0.0.5:8765/t/1"), "width"), 33 * 7);
  EXPECT_EQ(attribute(qr_svg("http://192.168.100.200:8765/t/4"), "width"), 37 * 6);
}

TEST(LanQr, TooLongTextThrows) { EXPECT_THROW(qr_svg(std::string(3000, 'x')), std::length_error); }

}  // namespace
}  // namespace vl::lan
