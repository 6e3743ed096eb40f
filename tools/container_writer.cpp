/*
 * Lays out a texture container in memory, front to back: a 16-byte header, a type block of class
 * and member records with their string table, then object data ending in pixels and trailer. Build
 * appends through Writer, which applies the chosen byte order to 32-bit values, and finally goes
 * back to patch in the width, the height and the header's two type-block fields. TextureSpec
 * prepares a description for Build, with PixelBytes giving the pixel length.
 */
#include "tools/container_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace container_writer {
namespace {

class Writer {
 public:
  explicit Writer(bool bigEndian) : bigEndian_(bigEndian) {}
  std::vector<std::uint8_t> bytes;

  std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes.size()); }
  void Put32(std::uint32_t v) {
    bytes.resize(bytes.size() + 4);
    Set32(Size() - 4, v);
  }
  // Grows the buffer with zeros when the field ends past it, so a value may lie beyond the last
  // byte written. For 0x01020304, big-endian order stores 01 02 03 04, little-endian 04 03 02 01.
  void Set32(std::uint32_t at, std::uint32_t v) {
    if (bytes.size() < std::size_t{at} + 4) bytes.resize(std::size_t{at} + 4);
    for (int i = 0; i < 4; ++i) {
      const int shift = bigEndian_ ? 24 - 8 * i : 8 * i;
      bytes[at + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(v >> shift);
    }
  }
  void PutBytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void PutString(const std::string& s) { PutBytes(s.c_str(), s.size() + 1); }
  void Zeros(std::size_t n) { bytes.resize(bytes.size() + n, 0); }

 private:
  bool bigEndian_;
};

}  // namespace

std::uint64_t PixelBytes(const std::string& tag, std::uint32_t width, std::uint32_t height) {
  // Partial blocks count as whole: 5 x 4 gives 2 x 1 blocks, 16 bytes as DXT1 and 32 as DXT5.
  // Widening first keeps the + 3 from wrapping.
  const std::uint64_t blocks = ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4);
  if (tag == "DXT1") return blocks * 8;
  if (tag == "DXT3" || tag == "DXT5") return blocks * 16;
  if (tag == "RGBA8") return std::uint64_t{width} * height * 4;
  return 0;
}

ContainerSpec TextureSpec(const std::string& tag, std::uint32_t width, std::uint32_t height,
                          bool bigEndian) {
  ContainerSpec spec;
  spec.bigEndian = bigEndian;
  spec.tag = tag;
  spec.width = width;
  spec.height = height;
  const std::uint64_t n = PixelBytes(tag, width, height);
  spec.pixels.resize(static_cast<std::size_t>(n));
  // The seed takes in only the size, so equal dimensions give the same byte sequence on each run,
  // whatever the tag.
  std::uint32_t x = 0x12345678u ^ width * 2654435761u ^ height;
  for (auto& b : spec.pixels) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return spec;
}

Container Build(const ContainerSpec& spec) {
  Writer w(spec.bigEndian);
  Container out;

  // Header: magic, type block offset, size; padded to 16.
  if (spec.magic) {
    w.PutBytes(spec.magic->data(), spec.magic->size());
  } else {
    w.PutBytes(spec.bigEndian ? "PHYR" : "RYHP", 4);
  }
  const std::uint32_t headerEnd = 16;
  w.Zeros(headerEnd - w.Size());

  // Type block.
  const std::uint32_t block = headerEnd;
  w.Put32(spec.marker.value_or(0x01020304));
  w.Put32(0);
  w.Put32(spec.leadingEntries);
  // A count override changes this field alone; the records below still follow the vectors.
  w.Put32(spec.classCount.value_or(static_cast<std::uint32_t>(spec.classes.size())));
  w.Put32(spec.memberCount.value_or(static_cast<std::uint32_t>(spec.members.size())));
  w.Zeros(12);
  w.Zeros(std::size_t{4} * spec.leadingEntries);

  // String table layout first, so records can point into it.
  std::vector<std::string> strings;
  for (const auto& c : spec.classes) strings.push_back(c.name);
  for (const auto& m : spec.members) strings.push_back(m.name);
  for (const auto& s : spec.extraStrings) strings.push_back(s);
  std::vector<std::uint32_t> offsets;
  // Offsets count from the start of the table and include the terminators: 0, 11 and 19 for the
  // default names.
  std::uint32_t at = 0;
  for (const auto& s : strings) {
    offsets.push_back(at);
    at += static_cast<std::uint32_t>(s.size() + 1);
  }

  std::size_t k = 0;
  for (const auto& c : spec.classes) {
    w.Put32(0);
    w.Put32(c.distanceField);
    // value_or evaluates its argument even when an override is present, so k stays in step with
    // the strings.
    w.Put32(c.nameOffset.value_or(offsets[k++]));
    w.Zeros(24);
  }
  for (const auto& m : spec.members) {
    w.Put32(m.nameOffset.value_or(offsets[k++]));
    w.Put32(0);
    w.Put32(m.valueOffset);
    w.Zeros(12);
  }
  for (const auto& s : strings) w.PutString(s);
  const std::uint32_t blockEnd = w.Size();

  // Object data.
  w.PutBytes(spec.objectPrefix.data(), spec.objectPrefix.size());
  out.objectStart = w.Size();
  w.Zeros(spec.classNameAt);
  out.nameOffset = w.Size();
  w.PutBytes("PTexture2D", 11);
  out.tagOffset = w.Size();
  w.PutBytes(spec.tag.data(), spec.tag.size());
  const bool rgba = spec.tag.size() >= 5 && spec.tag.compare(0, 4, "RGBA") == 0;
  const std::size_t tagLength = rgba ? 5 : 4;
  if (spec.tag.size() < tagLength) w.Zeros(tagLength - spec.tag.size());
  // Measured from the nominal tag length, so surplus bytes of a longer tag use up gap bytes
  // instead of moving the pixels. The default spec puts the object at 160, its name at 176, the
  // tag at 187 and the pixels at 229.
  w.bytes.resize(out.tagOffset + tagLength + 38, spec.gapFill);
  out.pixelOffset = w.Size();
  w.PutBytes(spec.pixels.data(), spec.pixels.size());
  w.PutBytes(spec.trailer.data(), spec.trailer.size());

  std::uint32_t widthAt = 0, heightAt = 0;
  for (const auto& m : spec.members) {
    if (m.name == "m_width") widthAt = m.valueOffset;
    if (m.name == "m_height") heightAt = m.valueOffset;
  }
  widthAt = spec.widthAt.value_or(widthAt);
  heightAt = spec.heightAt.value_or(heightAt);
  // Values are placed only where they do not overwrite the name or tag.
  auto placeValue = [&](std::uint32_t offset, std::uint32_t value) {
    if (offset == 0) return;
    const std::uint64_t pos = std::uint64_t{out.objectStart} + offset;
    // Skips a value touching anything from the name to the end of the gap. With the name 16 bytes
    // into the object, offset 12 still fits and 13 does not.
    if (pos + 4 > out.nameOffset && pos < out.pixelOffset) return;
    // Set32 would otherwise grow the buffer to reach a huge offset.
    if (pos + 4 > 0x10000000u) return;
    w.Set32(static_cast<std::uint32_t>(pos), value);
  };
  placeValue(widthAt, spec.width);
  placeValue(heightAt, spec.height);

  // Patched last, as the block's size is known only once its strings are written.
  w.Set32(4, spec.typeBlockOffset.value_or(block));
  w.Set32(8, spec.typeBlockSize.value_or(blockEnd - block));
  out.typeBlockOffset = block;
  out.bytes = std::move(w.bytes);
  return out;
}

}  // namespace container_writer
