// A text page (80 x 25 cells of character and attribute) as a picture:
// 640 x 400 pixels in the 16 text-mode colours, written as a PNG.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pictures/font.h"

namespace pictures {

constexpr int kPictureWidth = 640, kPictureHeight = 400;

// The 16 colours of the VGA text modes, as red, green, blue.
extern const std::array<std::array<uint8_t, 3>, 16> kTextPalette;

// One colour number per pixel, row by row. The blink bit is shown in its
// visible phase (the background stays 0..7).
std::vector<uint8_t> RenderPage(const uint8_t* page, const Cp437Font& font);

bool WritePng(const std::vector<uint8_t>& pixels, const std::string& path, std::string& error);

}  // namespace pictures
