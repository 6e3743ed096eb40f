#include "fuzz/twin_generator.h"

#include <FuzzedDataProvider.h>

#include <optional>
#include <string>

#include "tools/container_writer.h"

// Only fixed-width integers are taken from the provider (never size_t or
// floating point), so a 32-bit and a 64-bit build, and the DLL's host under
// Wine, turn the same bytes into the same pair of containers.

namespace twin_generator {
namespace {

using container_writer::ContainerSpec;

// A field value that may depend on the final file size, resolved once that is known.
struct Choice {
  enum Mode : std::uint8_t { kUsual, kAbsolute, kFromEnd } mode = kUsual;
  std::uint32_t value = 0;

  std::uint32_t Resolve(std::uint32_t usual, std::uint32_t fileSize) const {
    switch (mode) {
      case kUsual: return usual;
      case kAbsolute: return value;
      case kFromEnd: return fileSize - value;
    }
    return usual;
  }
};

std::uint32_t Small(FuzzedDataProvider& in, std::uint32_t max) {
  return in.ConsumeIntegralInRange<std::uint32_t>(0, max);
}

// Usual value about half the time; otherwise a boundary: small numbers,
// size - k, 2^32 - k, the signed and 16-bit edges, or anything.
Choice PickField(FuzzedDataProvider& in, std::uint32_t usualOdds = 8) {
  Choice c;
  const std::uint32_t pick = Small(in, usualOdds + 8);
  if (pick < usualOdds) return c;
  c.mode = Choice::kAbsolute;
  switch (pick - usualOdds) {
    case 0: c.value = in.PickValueInArray<std::uint32_t>({0, 1, 2, 3, 4, 8, 11, 16, 24, 36}); break;
    case 1: c.mode = Choice::kFromEnd; c.value = Small(in, 24); break;
    case 2: c.value = 0u - (1 + Small(in, 63)); break;
    case 3:
      c.value = in.PickValueInArray<std::uint32_t>(
          {0x40000000u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0x3FFFFFFFu,
           0xC0000000u, 0x38E38E39u /* 36 x this wraps to 4 */, 0xAAAAAAABu /* 24 x this wraps to 8 */});
      break;
    case 4: c.value = in.PickValueInArray<std::uint32_t>({32767, 32768, 32769, 65535, 65536}); break;
    case 5: c.value = 65536 + Small(in, 255); break;
    case 6: c.value = Small(in, 300); break;
    default: c.value = in.ConsumeIntegral<std::uint32_t>(); break;
  }
  return c;
}

std::uint32_t PickDimension(FuzzedDataProvider& in) {
  switch (Small(in, 7)) {
    case 5:
      return in.PickValueInArray<std::uint32_t>({255, 256, 257, 1023, 1024, 4095, 4096});
    case 6:
      return in.PickValueInArray<std::uint32_t>(
          {32767, 32768, 32769, 65535, 65536, 65537, 65536 + 100, 0x7FFFFFFFu, 0x80000000u,
           0xFFFFFFFFu, 0x40000000u, 0x00010004u});
    case 7: return in.ConsumeIntegral<std::uint32_t>();
    default:
      return in.PickValueInArray<std::uint32_t>({4, 1, 2, 3, 0, 5, 7, 8, 9, 12, 16, 17, 31, 33, 64});
  }
}

std::string PickClassName(FuzzedDataProvider& in) {
  return in.PickValueInArray<const char*>(
      {"PTexture2D", "PTexture2D", "PTexture2D", "PTexture2", "PTexture2DX", "pTexture2D",
       "Texture2D", "", "m_width"});
}

// The first choice names the members in the usual order: width, height.
std::string PickMemberName(FuzzedDataProvider& in, std::uint32_t index) {
  const char* usual = index % 2 == 0 ? "m_width" : "m_height";
  return in.PickValueInArray<const char*>(
      {usual, "m_width", "m_height", "m_widt", "m_heights", "M_width", "", "PTexture2D"});
}

void Put32(std::vector<std::uint8_t>& bytes, std::uint32_t at, std::uint32_t value,
           bool bigEndian) {
  if (std::uint64_t{at} + 4 > bytes.size()) return;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t shift = bigEndian ? 24 - 8 * i : 8 * i;
    bytes[at + i] = static_cast<std::uint8_t>(value >> shift);
  }
}

}  // namespace

Twins Make(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  ContainerSpec spec;

  // Where the object's class name lies after its start: the object distance
  // the class record should carry.
  spec.classNameAt = in.PickValueInArray<std::uint32_t>(
      {16, 16, 16, 12, 11, 4, 1, 20, 64, 255, 256, 4096, 32767, 32768});
  spec.leadingEntries = Small(in, 3);
  const Choice leadingField = PickField(in, 12);

  spec.classes.clear();
  const std::uint32_t classes = in.PickValueInArray<std::uint32_t>({1, 1, 2, 0, 3});
  for (std::uint32_t i = 0; i < classes; ++i) {
    container_writer::ClassRecord record;
    record.name = PickClassName(in);
    std::uint32_t distance = spec.classNameAt;
    switch (Small(in, 7)) {
      case 5: distance = in.PickValueInArray<std::uint32_t>({0, 1, 11, 0x7FFF, 0x8000, 0xFFFF}); break;
      case 6: distance = in.ConsumeIntegral<std::uint16_t>(); break;
      case 7: distance = spec.classNameAt + 1; break;
      default: break;
    }
    const std::uint32_t high = in.PickValueInArray<std::uint32_t>({0, 0, 0, 0xFFFF, 1, 0x8000});
    record.distanceField = (high << 16) | (distance & 0xFFFFu);
    const Choice nameOffset = PickField(in, 14);
    if (nameOffset.mode != Choice::kUsual) record.nameOffset = nameOffset.value;
    spec.classes.push_back(record);
  }

  spec.members.clear();
  const std::uint32_t members = in.PickValueInArray<std::uint32_t>({2, 2, 3, 1, 0, 4});
  std::uint32_t widthAt = 0, heightAt = 0;
  for (std::uint32_t i = 0; i < members; ++i) {
    container_writer::MemberRecord record;
    record.name = PickMemberName(in, i);
    const std::uint32_t natural = record.name == "m_height" ? 8 : 4;
    record.valueOffset = PickField(in, 10).Resolve(natural, 0);
    const Choice nameOffset = PickField(in, 14);
    if (nameOffset.mode != Choice::kUsual) record.nameOffset = nameOffset.value;
    // The writer places the value where the last member of that name says,
    // unless that would make the file huge.
    const std::uint32_t place = record.valueOffset <= 0x10000 ? record.valueOffset : 0;
    if (record.name == "m_width") widthAt = place;
    if (record.name == "m_height") heightAt = place;
    spec.members.push_back(record);
  }
  spec.widthAt = widthAt;
  spec.heightAt = heightAt;
  if (Small(in, 3) == 3) spec.extraStrings.push_back(PickClassName(in));

  // Object data before the texture object: zeros, maybe a decoy name first.
  spec.objectPrefix.assign(in.PickValueInArray<std::uint32_t>({0, 0, 4, 16, 40}), 0);
  switch (Small(in, 5)) {
    case 4: spec.objectPrefix.insert(spec.objectPrefix.begin(), {'P', 'T', 'e', 'x', 't', 'u', 'r', 'e', '2', 'D', 0}); break;
    case 5: spec.objectPrefix.insert(spec.objectPrefix.begin(), {'P', 'T', 'e', 'x', 't', 'u', 'r', 'e', '2', 'D', 'X'}); break;
    default: break;
  }

  spec.width = PickDimension(in);
  spec.height = PickDimension(in);
  spec.tag = in.PickValueInArray<const char*>(
      {"DXT1", "DXT3", "DXT5", "RGBA8", "DXT1", "DXT5", "RGBA8", "DXT2", "DXT4", "RGBA", "RGBA9",
       "dxt1", "RGB"});
  spec.gapFill = in.PickValueInArray<std::uint8_t>({0, 0, 0xFF, 0x38});

  // Pixel data as long as the texture needs (the reader keeps 16 bits of
  // each dimension), or a little shorter or longer, or cut short.
  const std::uint64_t needed =
      container_writer::PixelBytes(spec.tag, spec.width & 0xFFFFu, spec.height & 0xFFFFu);
  std::uint64_t length = needed;
  switch (Small(in, 7)) {
    case 4: length = needed >= 1 ? needed - 1 : 0; break;
    case 5: length = needed > 8 ? needed - 1 - Small(in, 7) : 0; break;
    case 6: length = needed + 1 + Small(in, 15); break;
    case 7: length = Small(in, 64); break;
    default: break;
  }
  if (length > 0x1000) length = Small(in, 1024);
  spec.trailer.assign(in.PickValueInArray<std::uint32_t>({0, 0, 1, 16}), 0);

  const std::uint32_t markerPick = Small(in, 15);
  if (markerPick == 14) spec.marker = 0x04030201u;
  if (markerPick == 15) spec.marker = 0x01020305u;
  const Choice typeBlockOffset = PickField(in, 24);
  const Choice typeBlockSize = PickField(in, 12);
  const Choice classCount = PickField(in, 12);
  const Choice memberCount = PickField(in, 12);

  // Pixel bytes: what the fuzzer has left, then a fixed stream.
  std::vector<std::uint8_t> pixels = in.ConsumeRemainingBytes<std::uint8_t>();
  const std::size_t fromFuzzer = pixels.size();
  pixels.resize(static_cast<std::size_t>(length));
  std::uint32_t x = 0x9E3779B9u;
  for (std::size_t i = fromFuzzer; i < pixels.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    pixels[i] = static_cast<std::uint8_t>(x);
  }
  spec.pixels = std::move(pixels);

  // The layout does not depend on the overridden values, so one build gives
  // the final size for the size-relative ones.
  spec.bigEndian = false;
  const container_writer::Container probe = container_writer::Build(spec);
  const auto fileSize = static_cast<std::uint32_t>(probe.bytes.size());
  const std::uint32_t blockSize = static_cast<std::uint32_t>(probe.objectStart -
                                                             spec.objectPrefix.size()) -
                                  probe.typeBlockOffset;
  if (typeBlockOffset.mode != Choice::kUsual) {
    spec.typeBlockOffset = typeBlockOffset.Resolve(probe.typeBlockOffset, fileSize);
  }
  if (typeBlockSize.mode != Choice::kUsual) spec.typeBlockSize = typeBlockSize.Resolve(blockSize, fileSize);
  const auto classesWritten = static_cast<std::uint32_t>(spec.classes.size());
  const auto membersWritten = static_cast<std::uint32_t>(spec.members.size());
  if (classCount.mode != Choice::kUsual) spec.classCount = classCount.Resolve(classesWritten, fileSize);
  if (memberCount.mode != Choice::kUsual) spec.memberCount = memberCount.Resolve(membersWritten, fileSize);

  Twins twins;
  for (const bool bigEndian : {false, true}) {
    spec.bigEndian = bigEndian;
    std::vector<std::uint8_t> bytes = container_writer::Build(spec).bytes;
    if (leadingField.mode != Choice::kUsual) {
      Put32(bytes, probe.typeBlockOffset + 8, leadingField.Resolve(spec.leadingEntries, fileSize),
            bigEndian);
    }
    (bigEndian ? twins.big : twins.little) = std::move(bytes);
  }
  return twins;
}

}  // namespace twin_generator
