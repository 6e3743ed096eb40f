// The thumbnail a test expects, computed without the handler's code: the
// picture a viewer shows from the plug-in's own BMP, averaged over areas in
// floating point, one target pixel at a time. Free of any test framework and
// platform, for the native tests and the Windows host alike.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace thumbnail_reference {

// Rows from the top, 4 bytes a pixel: blue, green, red, alpha.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

inline std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// What a viewer shows from a 32-bit BMP with a positive height: the last
// stored row at the top. False for anything else.
inline bool FromBmp(const std::uint8_t* bmp, std::size_t size, Picture* picture) {
  if (size < 54 || bmp[0] != 'B' || bmp[1] != 'M') return false;
  const std::uint32_t w = Get32(bmp + 18), h = Get32(bmp + 22);
  if (h >= 0x80000000u || (bmp[28] | bmp[29] << 8) != 32) return false;
  const std::size_t row = std::size_t{4} * w;
  if (size < 54 + row * h) return false;
  picture->width = w;
  picture->height = h;
  picture->bgra.resize(row * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::copy(bmp + 54 + row * (h - 1 - y), bmp + 54 + row * (h - y),
              picture->bgra.begin() + static_cast<std::ptrdiff_t>(row * y));
  }
  return true;
}

// The size the shell is promised: the longer side at most cx, never enlarged.
inline void ExpectedSize(std::uint32_t w, std::uint32_t h, std::uint32_t cx, std::uint32_t* tw,
                         std::uint32_t* th) {
  if (w <= cx && h <= cx) {
    *tw = w;
    *th = h;
    return;
  }
  const double scale = static_cast<double>(cx) / std::max(w, h);
  const auto side = [&](std::uint32_t s) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(s * scale + 0.5)));
  };
  *tw = w >= h ? cx : side(w);
  *th = h > w ? cx : side(h);
}

// Each target pixel: the mean of the source area it covers, a source pixel
// counting with the fraction of it inside.
inline Picture AreaAverage(const Picture& source, std::uint32_t tw, std::uint32_t th) {
  Picture out;
  out.width = tw;
  out.height = th;
  out.bgra.resize(std::size_t{4} * tw * th);
  const double sx = static_cast<double>(source.width) / tw;
  const double sy = static_cast<double>(source.height) / th;
  for (std::uint32_t ty = 0; ty < th; ++ty) {
    const double y0 = ty * sy, y1 = (ty + 1) * sy;
    for (std::uint32_t tx = 0; tx < tw; ++tx) {
      const double x0 = tx * sx, x1 = (tx + 1) * sx;
      double sum[4] = {0, 0, 0, 0}, area = 0;
      for (auto y = static_cast<std::uint32_t>(y0); y < source.height && y < y1; ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (auto x = static_cast<std::uint32_t>(x0); x < source.width && x < x1; ++x) {
          const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
          if (w <= 0) continue;
          const std::uint8_t* p = &source.bgra[(std::size_t{y} * source.width + x) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += w * p[c];
          area += w;
        }
      }
      for (int c = 0; c < 4; ++c) {
        out.bgra[(std::size_t{ty} * tw + tx) * 4 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(std::floor(sum[c] / area + 0.5));
      }
    }
  }
  return out;
}

// Integer and floating-point means may round a half differently.
constexpr int kTolerance = 1;

// "" when every channel is within the tolerance, else where it is not.
inline std::string Compare(const std::uint8_t* got, const Picture& want) {
  int worst = 0;
  std::size_t at = 0, over = 0;
  for (std::size_t i = 0; i < want.bgra.size(); ++i) {
    const int d = std::abs(int{got[i]} - int{want.bgra[i]});
    if (d > kTolerance && over++ == 0) at = i / 4;
    worst = std::max(worst, d);
  }
  if (over == 0) return "";
  return std::to_string(over) + " values off by more than " + std::to_string(kTolerance) +
         " (worst " + std::to_string(worst) + ", first at x=" + std::to_string(at % want.width) +
         " y=" + std::to_string(at / want.width) + ")";
}

}  // namespace thumbnail_reference
