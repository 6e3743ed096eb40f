// Builds VurirEngine containers from a description, in either byte order, for
// tests, fuzz seeds and vurir-pack. Defaults describe a valid little texture;
// every field the reader trusts can be overridden to make hostile files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace container_writer {

struct ClassRecord {
  std::string name = "PTexture2D";
  // The whole 32-bit field; only its low 16 bits are the object distance.
  std::uint32_t distanceField = 16;
  std::optional<std::uint32_t> nameOffset;  // default: where the name is placed
};

struct MemberRecord {
  std::string name;
  std::uint32_t valueOffset = 0;
  std::optional<std::uint32_t> nameOffset;
};

struct ContainerSpec {
  bool bigEndian = false;
  std::uint32_t leadingEntries = 0;
  std::vector<ClassRecord> classes = {ClassRecord{}};
  std::vector<MemberRecord> members = {{"m_width", 4, {}}, {"m_height", 8, {}}};
  std::vector<std::string> extraStrings;  // appended to the string table

  // Object data: `objectPrefix` bytes, then the texture object. The object's
  // class name lies `classNameAt` bytes after the object's start (this should
  // equal the class record's distance); width and height at their members'
  // value offsets from the start.
  std::vector<std::uint8_t> objectPrefix;
  std::uint32_t classNameAt = 16;
  std::uint32_t width = 4;
  std::uint32_t height = 4;
  std::optional<std::uint32_t> widthAt;   // default: the last "m_width" member's offset
  std::optional<std::uint32_t> heightAt;  // default: the last "m_height" member's offset
  std::string tag = "DXT1";               // "RGBA8" for RGBA8; any bytes for near-misses
  std::uint8_t gapFill = 0;               // the 38 unread bytes after the tag
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> trailer;

  // Overrides of header and type-block fields (written as given).
  std::optional<std::vector<std::uint8_t>> magic;  // 4 bytes as stored
  std::optional<std::uint32_t> marker;
  std::optional<std::uint32_t> typeBlockOffset;
  std::optional<std::uint32_t> typeBlockSize;
  std::optional<std::uint32_t> classCount;
  std::optional<std::uint32_t> memberCount;
};

struct Container {
  std::vector<std::uint8_t> bytes;
  std::uint32_t typeBlockOffset = 0;
  std::uint32_t objectStart = 0;  // offset of the texture object
  std::uint32_t nameOffset = 0;   // offset of "PTexture2D\0" in the object data
  std::uint32_t tagOffset = 0;
  std::uint32_t pixelOffset = 0;
};

Container Build(const ContainerSpec& spec);

// Bytes of pixel data a texture of this tag and size needs (0 for unknown tags).
std::uint64_t PixelBytes(const std::string& tag, std::uint32_t width, std::uint32_t height);

// A valid texture with `tag` ("DXT1", "DXT3", "DXT5", "RGBA8") and deterministic
// pixel bytes of the right length.
ContainerSpec TextureSpec(const std::string& tag, std::uint32_t width, std::uint32_t height,
                          bool bigEndian = false);

}  // namespace container_writer
