// The only door to libsquish: checks the flag and the source span against our
// own size calculation before DecompressImage, which takes no source length
// and would quietly turn a bad flag into DXT1.
#pragma once

#include <cstdint>

enum class DxtFormat { kDxt1, kDxt3, kDxt5 };

// Bytes of block data for a width x height image; computed in 64 bits.
std::uint64_t DxtStorageBytes(DxtFormat format, std::uint32_t width, std::uint32_t height);

// libsquish's own flag values, so callers need not include squish.h.
constexpr int kSquishDxt1 = 1;
constexpr int kSquishDxt3 = 2;
constexpr int kSquishDxt5 = 4;

// Decodes into `rgba` (width x height pixels, red-green-blue-alpha, rows
// width x 4 bytes apart). Refuses (returns false, writes nothing) a flag other
// than the three, a span shorter than the image needs, or an image whose
// byte count does not fit libsquish's int arithmetic.
bool DecodeDxt(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
               const std::uint8_t* blocks, std::uint64_t blocksLength, int squishFlag);

// The same decode, with red and blue exchanged so the pixels come out
// blue-green-red-alpha. It decodes a band of rows at a time and exchanges
// each band while it is still in cache, so the exchange costs no second trip
// through memory; the bytes equal DecodeDxt followed by SwapRedBlue.
bool DecodeDxtToBgra(std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                     const std::uint8_t* blocks, std::uint64_t blocksLength, int squishFlag);

// One row of blocks as 4 x 4 tiles: block b's 16 pixels, red-green-blue-alpha,
// four rows of four, at tiles + 64 x b. For decoders that consume a block row
// at once (the thumbnail's averaging) and need no full rows of pixels.
// Refuses (returns false, writes nothing) a flag other than the three or a
// span shorter than `blockCount` blocks.
bool DecodeDxtBlockRow(std::uint8_t* tiles, std::uint32_t blockCount, const std::uint8_t* blocks,
                       std::uint64_t blocksLength, int squishFlag);
