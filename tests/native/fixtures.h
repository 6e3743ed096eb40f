// Small helpers over the container writer for the recognition and bitmap tests.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plugin/host_records.h"
#include "tools/container_writer.h"

namespace fixtures {

using container_writer::Container;
using container_writer::ContainerSpec;

// A host record over bytes that live elsewhere.
inline PluginFile FileOf(const std::vector<std::uint8_t>& bytes) {
  PluginFile file{};
  file.reserved = 0xDEADBEEF;
  file.data = bytes.empty() ? nullptr : bytes.data();
  file.size = static_cast<std::uint32_t>(bytes.size());
  return file;
}

// The bytes of a valid little DXT1 texture, changed by `edit`.
inline Container Texture(bool bigEndian, const std::function<void(ContainerSpec&)>& edit = {},
                         const std::string& tag = "DXT1", std::uint32_t w = 4,
                         std::uint32_t h = 4) {
  // Huge textures get no pixel bytes: the tests that use them need none.
  const bool small = container_writer::PixelBytes(tag, w, h) <= (1u << 20);
  ContainerSpec spec = container_writer::TextureSpec(tag, small ? w : 0, small ? h : 0, bigEndian);
  spec.width = w;
  spec.height = h;
  if (edit) edit(spec);
  return container_writer::Build(spec);
}

// Stores a 32-bit number in the container's byte order.
inline void Put32(std::vector<std::uint8_t>& bytes, std::uint32_t at, std::uint32_t value,
                  bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    bytes[at + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(value >> shift);
  }
}

inline std::string Printable(std::string name) {
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

}  // namespace fixtures
