// What the native and the Windows pixel tests share: reading the fixtures
// that make_fixtures.sh wrote, taking the block data out of a DDS file, the
// containers built around it, libsquish's reference decode, and the checks of
// a returned BMP file image. Free of any test framework, so the Windows
// program, which has none, uses it as it is.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <squish.h>

#include "platform/windows_api.h"
#include "plugin/exports.h"
#include "plugin/host_records.h"
#include "tools/container_writer.h"

namespace pixels {

using Bytes = std::vector<std::uint8_t>;

// Per channel. Decoders may round DXT interpolation differently (libsquish
// truncates); ImageMagick 6.9 happens to agree exactly, a newer one need not.
// Small next to what a swap, a flip or a shift does to a photograph (the
// fault self-check proves that on every fixture large enough to tell).
constexpr int kTolerance = 2;

enum class FixtureKind { kRgba, kDds, kRowsRgba, kRowsDds };

struct Fixture {
  FixtureKind kind = FixtureKind::kRgba;
  std::string file;     // relative to the fixture directory
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string fourcc;   // DDS only: what the encoder was asked for
  std::string decoded;  // kDds only: ImageMagick's RGBA decoding of it
};

inline bool ReadFile(const std::string& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// An empty list when the manifest is missing or unreadable; every caller
// treats that as a failure.
inline std::vector<Fixture> ReadManifest(const std::string& dir) {
  std::vector<Fixture> fixtures;
  std::ifstream in(dir + "/manifest.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    Fixture f;
    fields >> kind >> f.file >> f.width >> f.height;
    if (kind == "rgba") {
      f.kind = FixtureKind::kRgba;
    } else if (kind == "rows-rgba") {
      f.kind = FixtureKind::kRowsRgba;
    } else if (kind == "dds") {
      f.kind = FixtureKind::kDds;
      fields >> f.fourcc >> f.decoded;
    } else if (kind == "rows-dds") {
      f.kind = FixtureKind::kRowsDds;
      fields >> f.fourcc;
    } else {
      return {};
    }
    if (fields.fail()) return {};
    fixtures.push_back(f);
  }
  return fixtures;
}

// A printable test name for a fixture file.
inline std::string NameOf(const Fixture& f) {
  std::string name = f.file;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

inline std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline std::uint32_t Get16(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}

struct DdsImage {
  std::string fourcc;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes blocks;  // the top level's block data, exactly as long as it must be
};

// Strips the 128-byte header ("DDS ", 124-byte header with its 32-byte pixel
// format) of a single-level DXT1/3/5 file. Returns an error text, or "".
inline std::string ParseDds(const Bytes& file, DdsImage* image) {
  constexpr std::size_t kHeader = 128;
  if (file.size() < kHeader) return "shorter than a DDS header";
  const std::uint8_t* p = file.data();
  if (std::string(p, p + 4) != "DDS ") return "no DDS magic";
  if (Get32(p + 4) != 124) return "header size is not 124";
  if (Get32(p + 76) != 32) return "pixel format size is not 32";
  constexpr std::uint32_t kFourCcFlag = 0x4;
  if ((Get32(p + 80) & kFourCcFlag) == 0) return "no FourCC";
  image->height = Get32(p + 12);
  image->width = Get32(p + 16);
  image->fourcc.assign(p + 84, p + 88);
  if (image->fourcc != "DXT1" && image->fourcc != "DXT3" && image->fourcc != "DXT5") {
    return "FourCC " + image->fourcc + " is no DXT1/3/5";
  }
  if (Get32(p + 28) > 1) return "has mipmaps";
  const std::uint64_t need = container_writer::PixelBytes(image->fourcc, image->width, image->height);
  if (file.size() - kHeader != need) {
    return "block data is " + std::to_string(file.size() - kHeader) + " bytes, not " +
           std::to_string(need);
  }
  image->blocks.assign(file.begin() + kHeader, file.end());
  return "";
}

// The container the plug-in is given: the pixel bytes as they are, only the
// container's numbers in the chosen byte order.
inline Bytes ContainerOf(const std::string& tag, std::uint32_t w, std::uint32_t h,
                         const Bytes& pixels, bool bigEndian) {
  container_writer::ContainerSpec spec = container_writer::TextureSpec(tag, w, h, bigEndian);
  spec.pixels = pixels;
  return container_writer::Build(spec).bytes;
}

inline int SquishFlag(const std::string& fourcc) {
  if (fourcc == "DXT3") return squish::kDxt3;
  if (fourcc == "DXT5") return squish::kDxt5;
  return squish::kDxt1;
}

inline void SwapRedBlue(Bytes* pixels) {
  for (std::size_t i = 0; i + 3 < pixels->size(); i += 4) std::swap((*pixels)[i], (*pixels)[i + 2]);
}

// libsquish's own decode with the red/blue exchange: the plug-in's exact answer.
inline Bytes SquishBgra(const DdsImage& dds) {
  Bytes out(std::size_t{4} * dds.width * dds.height);
  squish::DecompressImage(out.data(), static_cast<int>(dds.width), static_cast<int>(dds.height),
                          dds.blocks.data(), SquishFlag(dds.fourcc));
  SwapRedBlue(&out);
  return out;
}

// The fixed fields of the returned BMP; "" when all hold.
inline std::string CheckBmpHeaders(const std::uint8_t* b, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t image = 4 * w * h;
  struct Field {
    const char* name;
    std::uint32_t got;
    std::uint32_t want;
  };
  const Field fields[] = {
      {"bfType", Get16(b), 0x4D42},          {"bfSize", Get32(b + 2), 54 + image},
      {"bfReserved", Get32(b + 6), 0},       {"bfOffBits", Get32(b + 10), 54},
      {"biSize", Get32(b + 14), 40},         {"biWidth", Get32(b + 18), w},
      {"biHeight", Get32(b + 22), h},        {"biPlanes", Get16(b + 26), 1},
      {"biBitCount", Get16(b + 28), 32},     {"biCompression", Get32(b + 30), 0},
      {"biSizeImage", Get32(b + 34), image}, {"biXPelsPerMeter", Get32(b + 38), 0},
      {"biYPelsPerMeter", Get32(b + 42), 0}, {"biClrUsed", Get32(b + 46), 0},
      {"biClrImportant", Get32(b + 50), 0}};
  std::string errors;
  for (const Field& f : fields) {
    if (f.got != f.want) {
      errors += std::string(f.name) + " is " + std::to_string(f.got) + ", not " +
                std::to_string(f.want) + "; ";
    }
  }
  return errors;
}

// Our BGRA pixels against another decoder's RGBA, channel by channel.
struct Difference {
  int maxDelta = 0;
  std::size_t overTolerance = 0;  // channel values further apart than kTolerance
  std::size_t differing = 0;      // channel values not equal
  std::size_t firstBad = 0;       // pixel index of the first value over tolerance
  bool Within() const { return overTolerance == 0; }
  std::string Describe(std::uint32_t w) const {
    char text[160];
    std::snprintf(text, sizeof text, "max delta %d, %zu values over %d (first at x=%zu y=%zu), %zu differ",
                  maxDelta, overTolerance, kTolerance, firstBad % w, firstBad / w, differing);
    return text;
  }
};

inline Difference CompareBgraToRgba(const std::uint8_t* bgra, const Bytes& rgba) {
  static constexpr int kBgraFromRgba[4] = {2, 1, 0, 3};
  Difference d;
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    const std::size_t pixel = i / 4;
    const int delta = std::abs(int{bgra[pixel * 4 + static_cast<std::size_t>(kBgraFromRgba[i % 4])]} -
                               int{rgba[i]});
    d.maxDelta = std::max(d.maxDelta, delta);
    if (delta != 0) ++d.differing;
    if (delta > kTolerance && d.overTolerance++ == 0) d.firstBad = pixel;
  }
  return d;
}

// Faults a plug-in could have, applied to a correct BGRA image, so a test can
// show that the comparison above would catch each of them.
enum class Fault { kRedBlueKept, kRowsReversed, kOffByOnePixel, kAlphaDropped };
constexpr Fault kFaults[] = {Fault::kRedBlueKept, Fault::kRowsReversed, Fault::kOffByOnePixel,
                             Fault::kAlphaDropped};

inline const char* NameOf(Fault fault) {
  switch (fault) {
    case Fault::kRedBlueKept: return "red and blue not exchanged";
    case Fault::kRowsReversed: return "rows reversed";
    case Fault::kOffByOnePixel: return "pixels one place off";
    case Fault::kAlphaDropped: return "alpha made opaque";
  }
  return "?";
}

inline Bytes WithFault(const std::uint8_t* bgra, std::uint32_t w, std::uint32_t h, Fault fault) {
  const std::size_t row = std::size_t{4} * w;
  Bytes out(bgra, bgra + row * h);
  switch (fault) {
    case Fault::kRedBlueKept:
      SwapRedBlue(&out);
      break;
    case Fault::kRowsReversed:
      for (std::uint32_t y = 0; y < h; ++y) {
        std::copy(bgra + row * (h - 1 - y), bgra + row * (h - y), out.begin() + static_cast<std::ptrdiff_t>(row * y));
      }
      break;
    case Fault::kOffByOnePixel:
      std::rotate(out.begin(), out.begin() + 4, out.end());
      break;
    case Fault::kAlphaDropped:
      for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0xFF;
      break;
  }
  return out;
}

// Whether a fixture can tell a fault at all: a 1x1 image has no rows to
// reverse, and an opaque one no alpha to drop.
inline bool FaultIsVisible(Fault fault, const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
  if (w < 8 || h < 4) return false;  // small crops may be too even to tell
  if (fault == Fault::kAlphaDropped) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
      if (rgba[i] < 0xFF - 2 * kTolerance) return true;
    }
    return false;
  }
  return true;
}

// The BGRA image the plug-in must make from an RGBA8 texture.
inline Bytes BgraOf(const Bytes& rgba) {
  Bytes out = rgba;
  SwapRedBlue(&out);
  return out;
}

// What one OVRA_GetImage call handed back, read as a host would: the block's
// flags and size first, then its bytes, then the host frees it.
struct Returned {
  std::int32_t result = -1;
  std::int32_t size = -1;
  bool handle = false;
  UINT lockCount = 0;       // GlobalFlags & GMEM_LOCKCOUNT on receipt
  SIZE_T globalSize = 0;
  bool freed = false;       // GlobalFree gave null back
  Bytes bmp;                // the first `size` bytes of the block
};

inline Returned CallGetImage(OVRA_GetImageFn getImage, const Bytes& container) {
  PluginFile file{};
  file.data = container.data();
  file.size = static_cast<std::uint32_t>(container.size());
  Returned r;
  HGLOBAL handle = nullptr;
  r.result = getImage(&file, &handle, &r.size, 0);
  if (r.result != 0 || handle == nullptr) return r;
  r.handle = true;
  r.lockCount = GlobalFlags(handle) & GMEM_LOCKCOUNT;
  r.globalSize = GlobalSize(handle);
  if (r.size >= 54 && r.globalSize >= static_cast<SIZE_T>(r.size)) {
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(handle));
    if (p != nullptr) r.bmp.assign(p, p + r.size);
    GlobalUnlock(handle);
  }
  r.freed = GlobalFree(handle) == nullptr;
  return r;
}

using Failures = std::vector<std::string>;

// The host's side of the hand-over, and the headers, for a w x h texture.
inline void CheckHandOver(const Returned& r, std::uint32_t w, std::uint32_t h, Failures* out) {
  const std::int32_t want = static_cast<std::int32_t>(54 + 4 * w * h);
  if (r.result != 0) out->push_back("result " + std::to_string(r.result) + ", not 0");
  if (!r.handle) {
    out->push_back("no handle");
    return;
  }
  if (r.size != want) out->push_back("*bitmapSize " + std::to_string(r.size) + ", not " + std::to_string(want));
  if (r.lockCount != 0) out->push_back("block handed over with " + std::to_string(r.lockCount) + " lock(s)");
  if (r.globalSize < static_cast<SIZE_T>(std::max(want, r.size))) {
    out->push_back("GlobalSize " + std::to_string(r.globalSize) + " below the BMP's size");
  }
  if (!r.freed) out->push_back("GlobalFree failed");
  if (r.bmp.size() != static_cast<std::size_t>(want)) {
    out->push_back("BMP not readable");
    return;
  }
  const std::string headers = CheckBmpHeaders(r.bmp.data(), w, h);
  if (!headers.empty()) out->push_back("headers: " + headers);
}

inline std::string Where(const Fixture& f, bool bigEndian) {
  return f.file + (bigEndian ? " (big-endian)" : " (little-endian)") + ": ";
}

// A fixture's texture as the container carries it: the DDS block data (its
// header checked against what the encoder was asked for) or the RGBA bytes.
struct Texture {
  std::string tag;  // "DXT1", "DXT3", "DXT5" or "RGBA8"
  DdsImage dds;     // DXT only
  Bytes pixels;
  Bytes Container(const Fixture& f, bool bigEndian) const {
    return ContainerOf(tag, f.width, f.height, pixels, bigEndian);
  }
};

// "" or what is wrong with the fixture's files.
inline std::string LoadTexture(const std::string& dir, const Fixture& f, Texture* t) {
  Bytes file;
  if (!ReadFile(dir + "/" + f.file, &file)) return f.file + ": unreadable";
  if (f.kind == FixtureKind::kRgba || f.kind == FixtureKind::kRowsRgba) {
    if (file.size() != std::size_t{4} * f.width * f.height) return f.file + ": of the wrong size";
    t->tag = "RGBA8";
    t->pixels = std::move(file);
    return "";
  }
  const std::string parsed = ParseDds(file, &t->dds);
  if (!parsed.empty()) return f.file + ": " + parsed;
  if (t->dds.fourcc != f.fourcc || t->dds.width != f.width || t->dds.height != f.height) {
    return f.file + ": DDS says " + t->dds.fourcc + " " + std::to_string(t->dds.width) + "x" +
           std::to_string(t->dds.height);
  }
  t->tag = t->dds.fourcc;
  t->pixels = t->dds.blocks;
  return "";
}

// The texture through OVRA_GetImage: the hand-over checked, then its pixel
// area (width x height BGRA pixels after the 54 header bytes) by `checkPixels`.
template <typename CheckPixels>
Failures CheckBitmap(OVRA_GetImageFn getImage, const Texture& t, const Fixture& f, bool bigEndian,
                     CheckPixels checkPixels) {
  Failures out;
  const Returned r = CallGetImage(getImage, t.Container(f, bigEndian));
  CheckHandOver(r, f.width, f.height, &out);
  if (!r.bmp.empty()) checkPixels(r.bmp.data() + 54, &out);
  for (std::string& e : out) e = Where(f, bigEndian) + e;
  return out;
}

// A DDS fixture: libsquish's decode plus the exchange, exactly; ImageMagick's
// decode within the tolerance.
inline Failures CheckDds(OVRA_GetImageFn getImage, const std::string& dir, const Fixture& f,
                         bool bigEndian) {
  Texture t;
  const std::string loaded = LoadTexture(dir, f, &t);
  if (!loaded.empty()) return {loaded};
  Bytes decoded;
  if (!ReadFile(dir + "/" + f.decoded, &decoded) || decoded.size() != std::size_t{4} * f.width * f.height) {
    return {f.decoded + ": unreadable or of the wrong size"};
  }
  return CheckBitmap(getImage, t, f, bigEndian, [&](const std::uint8_t* pixels, Failures* out) {
    const Bytes exact = SquishBgra(t.dds);
    if (!std::equal(exact.begin(), exact.end(), pixels)) out->push_back("differs from libsquish's decode");
    const Difference d = CompareBgraToRgba(pixels, decoded);
    if (!d.Within()) out->push_back("against ImageMagick: " + d.Describe(f.width));
  });
}

// An RGBA8 fixture: the source bytes, reordered, exactly.
inline Failures CheckRgba(OVRA_GetImageFn getImage, const std::string& dir, const Fixture& f,
                          bool bigEndian) {
  Texture t;
  const std::string loaded = LoadTexture(dir, f, &t);
  if (!loaded.empty()) return {loaded};
  return CheckBitmap(getImage, t, f, bigEndian, [&](const std::uint8_t* pixels, Failures* out) {
    const Bytes want = BgraOf(t.pixels);
    if (!std::equal(want.begin(), want.end(), pixels)) out->push_back("pixels differ from the source");
  });
}

// The row-order fixture, whatever its encoding: a red first row, a blue last
// row (green between, where encoders may stray). Colours this pure survive
// DXT exactly. The first stored row must be the first after the headers,
// although biHeight is positive.
inline Failures CheckRows(OVRA_GetImageFn getImage, const std::string& dir, const Fixture& f,
                          bool bigEndian) {
  Texture t;
  const std::string loaded = LoadTexture(dir, f, &t);
  if (!loaded.empty()) return {loaded};
  return CheckBitmap(getImage, t, f, bigEndian, [&](const std::uint8_t* pixels, Failures* out) {
    static constexpr std::uint8_t kRed[4] = {0x00, 0x00, 0xFF, 0xFF};  // blue, green, red, alpha
    static constexpr std::uint8_t kBlue[4] = {0xFF, 0x00, 0x00, 0xFF};
    for (const std::uint32_t y : {0u, f.height - 1}) {
      const std::uint8_t* want = y == 0 ? kRed : kBlue;
      for (std::uint32_t x = 0; x < f.width; ++x) {
        const std::uint8_t* got = pixels + 4 * (std::size_t{y} * f.width + x);
        if (!std::equal(want, want + 4, got)) {
          out->push_back("pixel x=" + std::to_string(x) + " y=" + std::to_string(y) + " is " +
                         std::to_string(got[0]) + "," + std::to_string(got[1]) + "," +
                         std::to_string(got[2]) + "," + std::to_string(got[3]));
          break;
        }
      }
    }
  });
}

// The tolerance comparison has teeth: each fault a plug-in could have, applied
// to libsquish's correct answer, must fail it against ImageMagick's decode.
inline Failures CheckFaultsCaught(const std::string& dir, const Fixture& f) {
  Texture t;
  const std::string loaded = LoadTexture(dir, f, &t);
  if (!loaded.empty()) return {loaded};
  Bytes decoded;
  const Bytes right = SquishBgra(t.dds);
  if (!ReadFile(dir + "/" + f.decoded, &decoded) || decoded.size() != right.size()) {
    return {f.decoded + ": unreadable or of the wrong size"};
  }
  Failures out;
  for (const Fault fault : kFaults) {
    if (!FaultIsVisible(fault, decoded, f.width, f.height)) continue;
    const Bytes wrong = WithFault(right.data(), f.width, f.height, fault);
    if (CompareBgraToRgba(wrong.data(), decoded).Within()) {
      out.push_back(f.file + ": \"" + NameOf(fault) + "\" would pass the ImageMagick comparison");
    }
  }
  return out;
}

}  // namespace pixels
