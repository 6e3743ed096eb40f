// The fast paths give the plain paths' bytes, and GetImage allocates nothing
// but its one block. Vector paths the CPU lacks are reported and left out.
#include <gtest/gtest.h>
#include <squish.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bitmap/pixel_order.h"
#include "platform/native_seams.h"
#include "plugin/exports.h"
#include "tools/container_writer.h"
#include "vurir/byte_reader.h"

namespace {

// Repeatable noise from a 32-bit xorshift: the same seed gives the same bytes. The seed must not
// be 0, because the shifts and exclusive-ors would then yield nothing but zeros.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    b = static_cast<std::uint8_t>(seed >> 7);
  }
  return bytes;
}

// Counts that reach every remainder of the 4-pixel step, around one and
// several steps, and offsets that misalign either side the way the pixel
// area (54 bytes into its block) does.
const std::size_t kPixelCounts[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,  15,  16,
                                    17, 19, 31, 32, 33, 47, 63, 64, 65, 1027};
const std::size_t kOffsets[] = {0, 1, 3, 6, 54};
// Spare bytes behind the pixels, as wide as one AVX2 register, so that a path writing one whole
// vector too far changes bytes the tests compare.
constexpr std::size_t kGuard = 32;

using CopyFn = bool (*)(std::uint8_t*, const std::uint8_t*, std::size_t);
using SwapFn = bool (*)(std::uint8_t*, std::size_t);
// One instruction set's pair of functions. Their bool tells whether the path ran: false means that
// the CPU lacks it, not that the data was bad.
struct VectorPath {
  const char* name;
  CopyFn copy;
  SwapFn swap;
};
const VectorPath kVectorPaths[] = {{"SSE2", CopyRgbaToBgraSse2, SwapRedBlueSse2},
                                   {"SSSE3", CopyRgbaToBgraSsse3, SwapRedBlueSsse3},
                                   {"AVX2", CopyRgbaToBgraAvx2, SwapRedBlueAvx2}};

// Fixes the scalar paths by hand-written bytes, since the tests further down use them as the
// reference for the vector paths and for GetImage.
TEST(PixelOrderTest, ScalarPathsWriteBlueGreenRedAlphaAndNothingElse) {
  const std::vector<std::uint8_t> source = {0x11, 0x22, 0x33, 0x44, 0xA0, 0xB0, 0xC0, 0xD0};
  // Two pixels fill 8 of the 12 bytes; the last four must keep their 0xEE.
  std::vector<std::uint8_t> copied(12, 0xEE);
  CopyRgbaToBgraScalar(copied.data(), source.data(), 2);
  EXPECT_EQ(copied, (std::vector<std::uint8_t>{0x33, 0x22, 0x11, 0x44, 0xC0, 0xB0, 0xA0, 0xD0, 0xEE,
                                               0xEE, 0xEE, 0xEE}));
  std::vector<std::uint8_t> inPlace = source;
  SwapRedBlueScalar(inPlace.data(), 2);
  EXPECT_EQ(inPlace, std::vector<std::uint8_t>(copied.begin(), copied.begin() + 8));
  inPlace = source;
  CopyRgbaToBgraScalar(inPlace.data(), inPlace.data(), 2);  // a copy onto itself is a swap
  EXPECT_EQ(inPlace, std::vector<std::uint8_t>(copied.begin(), copied.begin() + 8));
}

// Runs each available path on every mix of count and offset and compares whole buffers, the bytes
// before and after the pixels included, so stray writes fail as surely as wrong pixels.
TEST(PixelOrderTest, VectorAndDispatchedPathsMatchScalarByteForByte) {
  for (const VectorPath& path : kVectorPaths) {
    std::vector<std::uint8_t> probe(4);
    // Swapping a single throwaway pixel is the availability probe; after it succeeds, a false from
    // the same path is a failure.
    if (!path.swap(probe.data(), 1)) {
      std::printf("[   INFO   ] this CPU lacks %s; its path is not run\n", path.name);
      continue;
    }
    for (const std::size_t count : kPixelCounts) {
      for (const std::size_t offset : kOffsets) {
        SCOPED_TRACE(std::string(path.name) + " count " + std::to_string(count) + " offset " +
                     std::to_string(offset));
        const std::size_t bytes = 4 * count;
        // The added 1 keeps the seed above zero for count 0 and offset 0. Source and destination
        // are shifted by the same offset.
        const std::vector<std::uint8_t> input = RandomBytes(
            offset + bytes + kGuard, static_cast<std::uint32_t>(count * 7 + offset + 1));
        std::vector<std::uint8_t> expected(offset + bytes + kGuard, 0xEE);
        CopyRgbaToBgraScalar(expected.data() + offset, input.data() + offset, count);

        std::vector<std::uint8_t> copied(expected.size(), 0xEE);
        ASSERT_TRUE(path.copy(copied.data() + offset, input.data() + offset, count));
        EXPECT_EQ(copied, expected);

        // The swaps start from the full random input, so a change outside the pixels shows up
        // against the scalar result.
        std::vector<std::uint8_t> swapped = input, scalarSwapped = input;
        ASSERT_TRUE(path.swap(swapped.data() + offset, count));
        SwapRedBlueScalar(scalarSwapped.data() + offset, count);
        EXPECT_EQ(swapped, scalarSwapped);

        // The dispatching functions are held to the same bytes, whichever path they choose on this
        // CPU.
        std::vector<std::uint8_t> dispatched(expected.size(), 0xEE), dispatchedSwap = input;
        CopyRgbaToBgra(dispatched.data() + offset, input.data() + offset, count);
        SwapRedBlue(dispatchedSwap.data() + offset, count);
        EXPECT_EQ(dispatched, expected);
        EXPECT_EQ(dispatchedSwap, scalarSwapped);
      }
    }
  }
}

// The plain meaning of the scan: the first start below `count` at which the
// needle's bytes all lie.
const std::uint8_t* FindReference(const std::uint8_t* first, std::uint32_t count,
                                  const std::uint8_t* needle, std::uint32_t length) {
  // Needs count + length - 1 readable bytes, because a match may begin at the last permitted start
  // and run on from there. A count of 0 reads nothing and finds nothing.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (std::memcmp(first + i, needle, length) == 0) return first + i;
  }
  return nullptr;
}

const std::uint8_t kNeedle[] = "PTexture2D";  // with its zero, as the lookup searches
// 11: the ten letters and the terminating zero, which has to match too. A longer name that merely
// begins with these letters is therefore no hit.
constexpr std::uint32_t kNeedleLength = sizeof kNeedle;

// Copies by the string's length, so zeros inside the text are kept. There is no bounds check: at
// plus the text's size must fit in the buffer.
void Plant(std::vector<std::uint8_t>* bytes, std::size_t at, const std::string& text) {
  std::memcpy(bytes->data() + at, text.data(), text.size());
}

using ScanFn = bool (*)(const std::uint8_t*, std::uint32_t, const std::uint8_t*, std::uint32_t,
                        const std::uint8_t**);
// As with the pixel paths, the returned bool reports whether the CPU has the path. The match
// itself comes through the last parameter, null when there is none.
struct VectorScan {
  const char* name;
  ScanFn find;
};
const VectorScan kVectorScans[] = {{"SSE2", byte_scan::FindSse2}, {"AVX2", byte_scan::FindAvx2}};

// Checks each vector scan, and the scalar one with it, against FindReference for every decoy,
// position and window length. The first match must be returned, not just some match.
TEST(ScanTest, VectorFiltersFindWhatThePlainScanFinds) {
  // Near misses that pass one half of the two-byte filter or both, then a
  // real match, at every position relative to the 16- and 64-byte steps.
  const std::string kDecoys[] = {
      std::string("PTexture2D"),                // no zero after it
      std::string("PTexture2X\0", 11),          // last letter wrong
      std::string("XTexture2D\0", 11),          // first letter wrong
      std::string("P\0\0\0\0\0\0\0\0D\0", 11),  // only the filtered bytes
      std::string("PPTexture2", 10)};
  for (const VectorScan& scan : kVectorScans) {
    const std::uint8_t* probe = nullptr;
    // The needle serves as its own text here: one permitted start needs exactly its 11 bytes.
    if (!scan.find(kNeedle, 1, kNeedle, kNeedleLength, &probe)) {
      std::printf("[   INFO   ] this CPU lacks %s; its scan is not run\n", scan.name);
      continue;
    }
    // 80 positions take the decoy past every offset within a 64-byte step and on into the next
    // one.
    for (std::size_t at = 0; at < 80; ++at) {
      for (const std::string& decoy : kDecoys) {
        std::vector<std::uint8_t> bytes(170, 'P');  // every byte a first-letter candidate
        Plant(&bytes, at, decoy);
        // Planted 23 bytes after the decoy's start, so the two never overlap, as no decoy is
        // longer than 11. At the last position, 79, the match occupies bytes 102 to 112 of 170.
        Plant(&bytes, at + 23, std::string("PTexture2D\0", 11));
        // The windows grow from no permitted start to 160, where 160 + 10 bytes use the whole
        // buffer. With the match at 23, count 23 must find nothing and count 24 must find it, its
        // last byte being the window's last.
        for (std::uint32_t count = 0; count + kNeedleLength - 1 <= bytes.size(); ++count) {
          // Exactly the bytes the scan may read, so a sanitizer sees any overrun.
          const std::vector<std::uint8_t> window(bytes.begin(),
                                                 bytes.begin() + count + kNeedleLength - 1);
          const std::uint8_t* expected =
              FindReference(window.data(), count, kNeedle, kNeedleLength);
          const std::uint8_t* hit = nullptr;
          ASSERT_TRUE(scan.find(window.data(), count, kNeedle, kNeedleLength, &hit));
          // Comparing pointers checks the position as well, and a null on both sides counts as
          // agreement.
          ASSERT_EQ(hit, expected) << scan.name << " decoy at " << at << " count " << count;
          ASSERT_EQ(byte_scan::FindScalar(window.data(), count, kNeedle, kNeedleLength), expected);
        }
      }
    }
  }
}

// Tests the reader's Find, which takes a range of start positions and must itself limit it to the
// data. The ranges include empty ones and ends up to 20 past the last byte.
TEST(ScanTest, FindOverRandomDataAgreesWithThePlainScanForEveryWindow) {
  std::vector<std::uint8_t> bytes = RandomBytes(300, 99);
  Plant(&bytes, 150, std::string("PTexture2D\0", 11));
  // Occupies bytes 286 to 296 of 300, close enough to the end that the limit on the last start
  // matters.
  Plant(&bytes, 286, std::string("PTexture2D\0", 11));  // ends 3 bytes before the file does
  const ByteReader in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), false);
  for (std::uint32_t begin = 0; begin <= bytes.size(); begin += 7) {
    for (std::uint32_t end = begin; end <= bytes.size() + 20; end += 3) {
      std::uint32_t position = 0xFFFFFFFF;
      // The last start at which a whole needle still fits: 300 - 11 = 289. An end of 320 is
      // therefore cut to 290, one past that start.
      const std::uint32_t lastStart = static_cast<std::uint32_t>(bytes.size()) - kNeedleLength;
      const std::uint32_t stop = end > lastStart ? lastStart + 1 : end;
      // The comparison comes first because stop - begin is unsigned and would wrap for a begin
      // beyond the last start, such as 294.
      const std::uint8_t* expected =
          begin < stop ? FindReference(bytes.data() + begin, stop - begin, kNeedle, kNeedleLength)
                       : nullptr;
      const bool found = in.Find(begin, end, kNeedle, kNeedleLength, &position);
      ASSERT_EQ(found, expected != nullptr) << begin << ".." << end;
      if (found) {
        // The position counts from the start of the data, not from begin.
        EXPECT_EQ(bytes.data() + position, expected) << begin << ".." << end;
      }
    }
  }
}

// One call's allocations: global blocks (with the size of the last) and heap
// allocations of any kind.
struct Allocations {
  std::uint64_t global = 0;
  std::uint64_t heap = 0;
};

// Runs the call once and returns how far each counter moved. Anything the callable itself
// allocates is included, so the lambdas below capture by reference and do only the calls under
// test.
template <typename Call>
Allocations Count(Call call) {
  const std::uint64_t global = native_platform::AllocationCount();
  const std::uint64_t heap = allocation_counter::HeapAllocations();
  call();
  return {native_platform::AllocationCount() - global,
          allocation_counter::HeapAllocations() - heap};
}

// One texture to build; a tag the container writer has no pixel size for stands for an unknown
// format.
struct DisciplineCase {
  const char* tag;
  std::uint32_t width, height;
  bool bigEndian;
};

// Sizes that are not multiples of the 4x4 block, both byte orders, small and large pictures, and
// last an unknown format, for which GetImage still has to succeed.
const DisciplineCase kDisciplineCases[] = {
    {"DXT1", 4, 4, false},   {"DXT1", 5, 3, true},        {"DXT3", 33, 17, false},
    {"DXT5", 64, 64, true},  {"DXT5", 1024, 512, false},  {"RGBA8", 3, 5, false},
    {"RGBA8", 64, 64, true}, {"RGBA8", 1024, 512, false}, {"BC7X", 16, 16, false}};

TEST(AllocationDisciplineTest, GetImageMakesOneGlobalBlockOfTheFinalSizeAndNothingElse) {
  const bool heapCounted = allocation_counter::Counting();
  if (!heapCounted) std::printf("[   INFO   ] heap allocations are not counted here\n");
  for (const DisciplineCase& c : kDisciplineCases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const container_writer::Container built = container_writer::Build(
        container_writer::TextureSpec(c.tag, c.width, c.height, c.bigEndian));
    PluginFile file{};
    // The file record only points at the built bytes, so the container has to outlive every call
    // made with it.
    file.data = built.bytes.data();
    file.size = static_cast<std::uint32_t>(built.bytes.size());
    const bool known = container_writer::PixelBytes(c.tag, c.width, c.height) != 0;
    // A known format gives four bytes per pixel behind 54 others, so 5 x 3 makes 4 * 15 + 54 =
    // 114. An unknown one gives the 54 alone.
    const std::size_t expectedBytes = known ? 4u * c.width * c.height + 54 : 54;

    HGLOBAL bitmap = nullptr;
    std::int32_t size = 0;
    // A failed ASSERT inside the lambda leaves only the lambda; the checks below still run, with
    // whatever the call left in bitmap and size.
    const Allocations image = Count([&] { ASSERT_EQ(OVRA_GetImage(&file, &bitmap, &size, 0), 0); });
    EXPECT_EQ(image.global, 1u);
    EXPECT_EQ(GlobalSize(bitmap), expectedBytes);
    EXPECT_EQ(static_cast<std::size_t>(size), expectedBytes);
    // The platform layer's block is itself one heap allocation; there is no other.
#if VURIR_COUNT_MALLOC
    if (heapCounted) {
      // With malloc counted, the global block shows up in both figures, so equality means that
      // nothing else was allocated.
      EXPECT_EQ(image.heap, image.global);
    }
#else
    // Without malloc counting the block is not expected in the heap figure, which must then be
    // zero.
    EXPECT_EQ(image.heap, 0u);
#endif
    // GlobalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(GlobalFree(bitmap), nullptr);

    // Recognition allocates nothing at all.
    std::int32_t kind = -1;
    ImageInfo info{};
    // The two recognition calls are measured together, so the zero expected below holds for both.
    const Allocations recognition = Count([&] {
      OVRA_IsSupported(&file, 2, &kind);
      OVRA_GetImageInfo(&file, &info);
    });
    EXPECT_EQ(recognition.global, 0u);
    if (heapCounted) {
      EXPECT_EQ(recognition.heap, 0u);
    }
  }
}

// The whole product of a call equals libsquish's own decode with the plain
// red/blue exchange, or the plain reorder of the file's bytes.
TEST(OutputIdentityTest, GetImagePixelsEqualThePlainPathsOverRealSizes) {
  // A flag of 0 marks the uncompressed format, whose expected pixels come from the reorder instead
  // of libsquish. Sizes such as 37 x 29 end in partial blocks on both edges.
  const struct {
    const char* tag;
    int flag;
    std::uint32_t width, height;
  } kCases[] = {{"DXT1", squish::kDxt1, 37, 29},
                {"DXT3", squish::kDxt3, 256, 3},
                {"DXT5", squish::kDxt5, 130, 66},
                // Several decode bands, the last one partial, and bands of one block row.
                {"DXT1", squish::kDxt1, 1000, 37},
                {"DXT5", squish::kDxt5, 2050, 9},
                {"RGBA8", 0, 37, 29},
                {"RGBA8", 0, 257, 9}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag);
    const container_writer::Container built =
        container_writer::Build(container_writer::TextureSpec(c.tag, c.width, c.height));
    PluginFile file{};
    file.data = built.bytes.data();
    file.size = static_cast<std::uint32_t>(built.bytes.size());
    const std::size_t count = std::size_t{c.width} * c.height;
    std::vector<std::uint8_t> expected(4 * count);
    if (c.flag != 0) {
      // Reads the compressed blocks straight from the container at pixelOffset, so the reference
      // does not depend on the plug-in's own lookup.
      squish::DecompressImage(expected.data(), static_cast<int>(c.width),
                              static_cast<int>(c.height), built.bytes.data() + built.pixelOffset,
                              c.flag);
      // libsquish writes red first while the bitmap holds blue first, hence the exchange before
      // comparing.
      SwapRedBlueScalar(expected.data(), count);
    } else {
      CopyRgbaToBgraScalar(expected.data(), built.bytes.data() + built.pixelOffset, count);
    }
    HGLOBAL bitmap = nullptr;
    std::int32_t size = 0;
    // An ASSERT, because the lock and the comparison below need a valid block.
    ASSERT_EQ(OVRA_GetImage(&file, &bitmap, &size, 0), 0);
    const auto* block = static_cast<const std::uint8_t*>(GlobalLock(bitmap));
    ASSERT_NE(block, nullptr);
    // Only the pixels are compared, from byte 54 on; the bytes ahead of them are not checked here.
    // The rows are expected in the order the file stores them, without a flip.
    EXPECT_EQ(std::vector<std::uint8_t>(block + 54, block + 54 + 4 * count), expected);
    GlobalUnlock(bitmap);
    GlobalFree(bitmap);
  }
}

}  // namespace
