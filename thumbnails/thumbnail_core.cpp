#include "thumbnails/thumbnail_core.h"

#include <algorithm>
#include <new>

#include "bitmap/bitmap_layout.h"
#include "bitmap/dxt_decoder.h"
#include "bitmap/pixel_order.h"
#include "platform/cpu.h"

#if VURIR_X86
#include <emmintrin.h>
#endif

namespace thumbnails {

namespace {

constexpr unsigned kReciprocalShift = 55;

template <typename T>
std::unique_ptr<T[]> Allocate(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// Adds (or, for a target row's first rows, stores) one row of tiles, each
// of its four rows with its weight.
template <bool kStore>
__attribute__((always_inline)) inline void AddTileRowsBody(std::uint32_t* column, const std::uint8_t* tiles, std::uint32_t width,
                 const std::uint32_t* weights) {
  const auto put = [](std::uint32_t& cell, std::uint32_t value) {
    if (kStore) {
      cell = value;
    } else {
      cell += value;
    }
  };
  const std::uint32_t whole = width / 4;
  const std::uint32_t w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3];
  if (w0 == w1 && w1 == w2 && w2 == w3) {
    // Four rows of one weight, the common case: summed first, one multiply.
    for (std::uint32_t b = 0; b < whole; ++b) {
      const std::uint8_t* t = tiles + std::size_t{64} * b;
      std::uint32_t* c = column + std::size_t{16} * b;
      for (int i = 0; i < 16; ++i) {
        put(c[i], static_cast<std::uint32_t>(t[i] + t[16 + i] + t[32 + i] + t[48 + i]) * w0);
      }
    }
  } else {
    for (std::uint32_t b = 0; b < whole; ++b) {
      const std::uint8_t* t = tiles + std::size_t{64} * b;
      std::uint32_t* c = column + std::size_t{16} * b;
      for (int i = 0; i < 16; ++i) put(c[i], t[i] * w0 + t[16 + i] * w1 + t[32 + i] * w2 + t[48 + i] * w3);
    }
  }
  // The last, partial block: only its columns inside the texture.
  const std::uint8_t* t = tiles + std::size_t{64} * whole;
  std::uint32_t* c = column + std::size_t{16} * whole;
  for (std::uint32_t i = 0; i < 4 * (width % 4); ++i) {
    put(c[i], t[i] * w0 + t[16 + i] * w1 + t[32 + i] * w2 + t[48 + i] * w3);
  }
}

using AddTileRowsFn = void (*)(std::uint32_t*, const std::uint8_t*, std::uint32_t, const std::uint32_t*);

template <bool kStore>
void AddTileRowsPlain(std::uint32_t* column, const std::uint8_t* tiles, std::uint32_t width,
                      const std::uint32_t* weights) {
  AddTileRowsBody<kStore>(column, tiles, width, weights);
}

#if VURIR_X86
// The same loops vectorised: the 32-bit DLL is built for plain i686 and
// runs these only where the CPU has SSE2.
template <bool kStore>
VURIR_TARGET("sse2")
void AddTileRowsSse2(std::uint32_t* column, const std::uint8_t* tiles, std::uint32_t width,
                     const std::uint32_t* weights) {
  AddTileRowsBody<kStore>(column, tiles, width, weights);
}
#endif

AddTileRowsFn TileAdder(bool store) {
#if VURIR_X86
  if (cpu::HasSse2()) return store ? AddTileRowsSse2<true> : AddTileRowsSse2<false>;
#endif
  return store ? AddTileRowsPlain<true> : AddTileRowsPlain<false>;
}

// The four channels' sums over `blocks` whole tiles.
void SumTilesPlain(const std::uint8_t* tile, std::uint32_t blocks, std::uint32_t* sums) {
  std::uint32_t c[4] = {0, 0, 0, 0};
  for (std::uint32_t b = 0; b < blocks; ++b, tile += 64) {
    for (int i = 0; i < 64; i += 4) {
      c[0] += tile[i], c[1] += tile[i + 1], c[2] += tile[i + 2], c[3] += tile[i + 3];
    }
  }
  for (int k = 0; k < 4; ++k) sums[k] = c[k];
}

#if VURIR_X86
// The same with SSE2: the four rows added as 16-bit lanes (at most
// 4 x 2 x 255 each), then the pixels of each half folded onto the channels.
VURIR_TARGET("sse2")
void SumTilesSse2(const std::uint8_t* tile, std::uint32_t blocks, std::uint32_t* sums) {
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  for (std::uint32_t b = 0; b < blocks; ++b, tile += 64) {
    const auto* rows = reinterpret_cast<const __m128i*>(tile);
    const __m128i r0 = _mm_loadu_si128(rows), r1 = _mm_loadu_si128(rows + 1);
    const __m128i r2 = _mm_loadu_si128(rows + 2), r3 = _mm_loadu_si128(rows + 3);
    const __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(r0, zero), _mm_unpacklo_epi8(r1, zero)),
                                      _mm_add_epi16(_mm_unpacklo_epi8(r2, zero), _mm_unpacklo_epi8(r3, zero)));
    const __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(r0, zero), _mm_unpackhi_epi8(r1, zero)),
                                       _mm_add_epi16(_mm_unpackhi_epi8(r2, zero), _mm_unpackhi_epi8(r3, zero)));
    const __m128i pairs = _mm_add_epi16(low, high);  // two pixels' channels
    total = _mm_add_epi32(total, _mm_add_epi32(_mm_unpacklo_epi16(pairs, zero), _mm_unpackhi_epi16(pairs, zero)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), total);
}
#endif

void (*TileSummer())(const std::uint8_t*, std::uint32_t, std::uint32_t*) {
#if VURIR_X86
  if (cpu::HasSse2()) return SumTilesSse2;
#endif
  return SumTilesPlain;
}

}  // namespace

Size FitWithin(std::uint32_t width, std::uint32_t height, std::uint32_t cx) {
  if (width <= cx && height <= cx) return {width, height};
  const auto scaled = [cx](std::uint32_t side, std::uint32_t longer) {
    const std::uint64_t rounded = (std::uint64_t{side} * cx + longer / 2) / longer;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(rounded, 1));
  };
  if (width >= height) return {cx, scaled(height, width)};
  return {scaled(width, height), cx};
}

Status PlanThumbnail(const std::uint8_t* data, std::uint32_t size, std::uint32_t cx, Plan* plan) {
  if (cx == 0) return Status::kBadArgument;
  TextureLocation location{};
  const TextureKind kind = DetectTexture(data, size, &location);
  if (kind == kKindNone) return Status::kNotTexture;
  // The plug-in's own view of the texture: 16-bit sides, the BMP's size limit
  // and the pixels inside the file, so a file gets a thumbnail exactly when
  // the plug-in would open it.
  const auto width = static_cast<std::uint16_t>(location.width);
  const auto height = static_cast<std::uint16_t>(location.height);
  BitmapSizes sizes;
  PixelSource source;
  if (!ComputeBitmapSizes(width, height, 32, &sizes) ||
      !FindPixels(data, size, kind, width, height, location.tagOffset, &source) ||
      source.bytes == nullptr) {
    return Status::kUnreadable;
  }
  plan->format = ClassifyTag(data, size, location.tagOffset);
  plan->source = source;
  plan->texture = {width, height};
  plan->thumbnail = FitWithin(width, height, cx);
  return Status::kOk;
}

Status RenderThumbnail(const Plan& plan, std::uint8_t* pixels, std::size_t stride) {
  AreaDownscaler scaler;
  if (!scaler.Start(plan.texture, plan.thumbnail, pixels, stride)) return Status::kNoMemory;
  const std::uint32_t width = plan.texture.width, height = plan.texture.height;
  if (plan.format == PixelFormat::kRgba8) {
    for (std::uint32_t y = 0; y < height; ++y) {
      scaler.AddRow(plan.source.bytes + std::size_t{4} * width * y);
    }
    return Status::kOk;
  }
  // One row of blocks at a time, decoded by the core's checked door to
  // libsquish into tiles that are averaged while in the first-level cache.
  const std::uint32_t blockCount = (width + 3) / 4;
  const auto tiles = Allocate<std::uint8_t>(std::size_t{64} * blockCount);
  if (tiles == nullptr) return Status::kNoMemory;
  const std::uint64_t blockBytes = plan.source.squishFlag == kSquishDxt1 ? 8u : 16u;
  const std::uint64_t blockRowBytes = blockCount * blockBytes;
  const std::uint32_t chunk = scaler.BlocksPerChunk();
  for (std::uint32_t y = 0; y < height; y += 4) {
    for (std::uint32_t first = 0; first < blockCount; first += chunk) {
      const std::uint32_t count = std::min(chunk, blockCount - first);
      const std::uint64_t offset = blockRowBytes * (y / 4) + blockBytes * first;
      if (!DecodeDxtBlockRow(tiles.get(), count, plan.source.bytes + offset,
                             plan.source.length - offset, plan.source.squishFlag)) {
        return Status::kUnreadable;
      }
      scaler.AddTiles(tiles.get(), std::min<std::uint32_t>(4, height - y), first, count);
    }
  }
  return Status::kOk;
}

// Coordinates are scaled so both pictures have the same extent: a source
// column spans target.width units, a target column source.width units (rows
// likewise). Every weight is then an integer and a target pixel's weights add
// up to source.width x source.height.
bool AreaDownscaler::Start(Size source, Size target, std::uint8_t* bgra, std::size_t stride) {
  if (source.width == 0 || source.height == 0 || target.width == 0 || target.height == 0 ||
      target.width > source.width || target.height > source.height) {
    return false;
  }
  source_ = source;
  target_ = target;
  identity_ = source.width == target.width && source.height == target.height;
  out_ = bgra;
  stride_ = stride;
  sourceRow_ = 0;
  targetRow_ = 0;
  fresh_ = true;
  if (identity_) return true;  // rows are copied as they come
  storeTiles_ = TileAdder(true);
  addTiles_ = TileAdder(false);
  const std::uint64_t area = std::uint64_t{source.width} * source.height;
  half_ = area / 2;
  narrow_ = area <= (std::uint64_t{1} << 24);
  if (narrow_) {
    unsigned bits = 0;  // ceil(log2(area))
    while ((std::uint64_t{1} << bits) < area) ++bits;
    shift_ = 31 + bits;
    reciprocal_ = (std::uint64_t{1} << shift_) / area;  // below 2^32
  } else {
    reciprocal_ = ((std::uint64_t{1} << kReciprocalShift) + area - 1) / area;
  }
  column_ = Allocate<std::uint32_t>(std::size_t{4} * source.width);
  firstColumn_ = Allocate<std::uint32_t>(target.width);
  lastColumn_ = Allocate<std::uint32_t>(target.width);
  firstWeight_ = Allocate<std::uint32_t>(target.width);
  lastWeight_ = Allocate<std::uint32_t>(target.width);
  if (!column_ || !firstColumn_ || !lastColumn_ || !firstWeight_ || !lastWeight_) return false;
  for (std::uint32_t t = 0; t < target.width; ++t) {
    const std::uint64_t start = std::uint64_t{t} * source.width;  // in units
    const std::uint64_t end = start + source.width;
    const std::uint64_t first = start / target.width;
    const std::uint64_t last = (end - 1) / target.width;
    firstColumn_[t] = static_cast<std::uint32_t>(first);
    lastColumn_[t] = static_cast<std::uint32_t>(last);
    firstWeight_[t] = static_cast<std::uint32_t>(std::min(end, (first + 1) * target.width) - start);
    lastWeight_[t] = static_cast<std::uint32_t>(end - std::max(start, last * target.width));
  }
  // Whole blocks to each target pixel (a power-of-two texture at the shell's
  // power-of-two sizes, mostly): each target pixel is the plain mean of
  // blocksX x blocksY whole tiles, summed straight from the tiles.
  const std::uint32_t kx = source.width / target.width, ky = source.height / target.height;
  blockAligned_ = source.width % target.width == 0 && source.height % target.height == 0 &&
                  kx % 4 == 0 && ky % 4 == 0 && std::uint64_t{255} * kx * ky <= 0xFFFFFFFFu;
  if (blockAligned_) {
    blocksPerTarget_ = kx / 4;
    rowsPerTarget_ = ky;
    const std::uint64_t cell = std::uint64_t{kx} * ky;
    unsigned bits = 0;
    while ((std::uint64_t{1} << bits) < cell) ++bits;
    alignedShift_ = 31 + bits;
    alignedReciprocal_ = (std::uint64_t{1} << alignedShift_) / cell;
    alignedCell_ = static_cast<std::uint32_t>(cell);
    sumTiles_ = TileSummer();
    blockSums_ = Allocate<std::uint32_t>(std::size_t{4} * target.width);
    if (!blockSums_) return false;
  }
  return true;
}

std::uint8_t* AreaDownscaler::OutputRow(std::uint32_t row) const {
  // The last source rows are the top of the picture.
  return out_ + stride_ * ((identity_ ? source_.height : target_.height) - 1 - row);
}

template <typename Accumulate>
void AreaDownscaler::Walk(std::uint32_t rows, Accumulate accumulate) {
  std::uint32_t weights[4] = {0, 0, 0, 0};
  bool pending = false;
  for (std::uint32_t r = 0; r < rows && sourceRow_ < source_.height; ++r, ++sourceRow_) {
    const std::uint64_t start = std::uint64_t{sourceRow_} * target_.height;
    const std::uint64_t end = start + target_.height;
    const std::uint64_t targetEnd = std::uint64_t{targetRow_ + 1} * source_.height;
    const auto first = static_cast<std::uint32_t>(std::min(end, targetEnd) - start);
    weights[r] = first;
    pending = true;
    if (end >= targetEnd) {
      accumulate(weights);
      FinishRow();
      std::fill(weights, weights + 4, 0u);
      pending = first < target_.height;
      // A source row never spans more than two target rows.
      weights[r] = target_.height - first;
    }
  }
  if (pending) accumulate(weights);
}

// A source row's weight is at most target.height units and a target row
// gathers source.height units, so each sum stays below 255 x 65535.
void AreaDownscaler::AccumulateRow(const std::uint8_t* rgba, std::uint32_t weight) {
  std::uint32_t* column = column_.get();
  const std::size_t count = std::size_t{4} * source_.width;
  if (fresh_) {
    for (std::size_t i = 0; i < count; ++i) column[i] = rgba[i] * weight;
  } else {
    for (std::size_t i = 0; i < count; ++i) column[i] += rgba[i] * weight;
  }
  fresh_ = false;
}

void AreaDownscaler::AddRow(const std::uint8_t* rgba) {
  if (identity_) {
    if (sourceRow_ < source_.height) CopyRgbaToBgra(OutputRow(sourceRow_++), rgba, source_.width);
    return;
  }
  Walk(1, [&](const std::uint32_t* weights) {
    if (weights[0] != 0) AccumulateRow(rgba, weights[0]);
  });
}

void AreaDownscaler::AccumulateTiles(const std::uint8_t* tiles, const std::uint32_t* weights) {
  (fresh_ ? storeTiles_ : addTiles_)(column_.get(), tiles, source_.width, weights);
  fresh_ = false;
}

std::uint32_t AreaDownscaler::BlocksPerChunk() const {
  const std::uint32_t all = (source_.width + 3) / 4;
  if (!blockAligned_) return all;
  // About 8 KiB of tiles, whole target columns: decoded and summed in cache.
  const std::uint32_t targets = std::max<std::uint32_t>(1, 128 / blocksPerTarget_);
  return std::min(all, targets * blocksPerTarget_);
}

void AreaDownscaler::AddTiles(const std::uint8_t* tiles, std::uint32_t rows, std::uint32_t firstBlock,
                              std::uint32_t blockCount) {
  if (blockAligned_) {
    AddAlignedTiles(tiles, firstBlock, blockCount);
    return;
  }
  // Otherwise the whole row of blocks at once.
  if (identity_) {
    for (std::uint32_t r = 0; r < rows && sourceRow_ < source_.height; ++r) {
      std::uint8_t* out = OutputRow(sourceRow_++);
      for (std::uint32_t b = 0; b < blockCount; ++b) {
        const std::uint32_t n = std::min<std::uint32_t>(4, source_.width - 4 * b);
        const std::uint8_t* t = tiles + std::size_t{64} * b + 16 * r;
        std::uint8_t* o = out + std::size_t{16} * b;
        CopyRgbaToBgraScalar(o, t, n);  // at most four pixels: no dispatch
      }
    }
    return;
  }
  Walk(rows, [&](const std::uint32_t* weights) { AccumulateTiles(tiles, weights); });
}

// Every band is four whole rows inside one target row here, and each chunk
// whole target columns.
void AreaDownscaler::AddAlignedTiles(const std::uint8_t* tiles, std::uint32_t firstBlock,
                                     std::uint32_t blockCount) {
  std::uint32_t* sums = blockSums_.get();
  const std::uint32_t firstTarget = firstBlock / blocksPerTarget_;
  const std::uint32_t targets = blockCount / blocksPerTarget_;
  for (std::uint32_t t = 0; t < targets; ++t) {
    std::uint32_t c[4];
    sumTiles_(tiles + std::size_t{64} * blocksPerTarget_ * t, blocksPerTarget_, c);
    std::uint32_t* sum = sums + std::size_t{4} * (firstTarget + t);
    for (int k = 0; k < 4; ++k) sum[k] = fresh_ ? c[k] : sum[k] + c[k];
  }
  if (firstBlock + blockCount < source_.width / 4) return;  // more of this band to come
  fresh_ = false;
  sourceRow_ += 4;
  if (sourceRow_ % rowsPerTarget_ != 0) return;
  std::uint8_t* row = OutputRow(targetRow_);
  const auto mean = [&](std::uint32_t sum) {
    const std::uint32_t n = sum + alignedCell_ / 2;
    auto q = static_cast<std::uint32_t>((std::uint64_t{n} * alignedReciprocal_) >> alignedShift_);
    q += n - q * alignedCell_ >= alignedCell_ ? 1u : 0u;
    return static_cast<std::uint8_t>(q);
  };
  for (std::uint32_t t = 0; t < target_.width; ++t) {
    const std::uint32_t* sum = sums + std::size_t{4} * t;
    row[4 * t + 0] = mean(sum[2]);
    row[4 * t + 1] = mean(sum[1]);
    row[4 * t + 2] = mean(sum[0]);
    row[4 * t + 3] = mean(sum[3]);
  }
  fresh_ = true;
  ++targetRow_;
}

// Every sum a target pixel gathers is below 256 x area. Up to 2^24 units
// of area (4096 x 4096) it fits 32 bits, and the mean takes one 32 x 32-bit
// multiply by a reciprocal rounded down plus one correction, exact; beyond,
// 64 bits and a reciprocal rounded up with 55 bits of headroom.
template <typename Sum>
void AreaDownscaler::FinishRowWith() {
  const std::uint32_t* column = column_.get();
  std::uint8_t* row = OutputRow(targetRow_);
  const std::uint64_t area = std::uint64_t{source_.width} * source_.height;
  const auto mean = [&](Sum sum) -> std::uint8_t {
    if constexpr (sizeof(Sum) == 4) {
      const std::uint32_t n = sum + static_cast<std::uint32_t>(half_);
      auto q = static_cast<std::uint32_t>((std::uint64_t{n} * reciprocal_) >> shift_);
      q += n - q * static_cast<std::uint32_t>(area) >= area ? 1u : 0u;
      return static_cast<std::uint8_t>(q);
    } else {
      return static_cast<std::uint8_t>(((sum + half_) * reciprocal_) >> kReciprocalShift);
    }
  };
  const Sum whole = target_.width;
  for (std::uint32_t t = 0; t < target_.width; ++t) {
    const std::uint32_t first = firstColumn_[t], last = lastColumn_[t];
    const std::uint32_t* c = column + std::size_t{4} * first;
    const Sum wf = firstWeight_[t];
    Sum s[4] = {c[0] * wf, c[1] * wf, c[2] * wf, c[3] * wf};
    if (last > first) {
      Sum m[4] = {0, 0, 0, 0};  // the whole columns between
      for (const std::uint32_t* x = c + 4; x < column + std::size_t{4} * last; x += 4) {
        for (int k = 0; k < 4; ++k) m[k] += x[k];
      }
      const std::uint32_t* l = column + std::size_t{4} * last;
      const Sum wl = lastWeight_[t];
      for (int k = 0; k < 4; ++k) s[k] += m[k] * whole + l[k] * wl;
    }
    row[4 * t + 0] = mean(s[2]);
    row[4 * t + 1] = mean(s[1]);
    row[4 * t + 2] = mean(s[0]);
    row[4 * t + 3] = mean(s[3]);
  }
}

void AreaDownscaler::FinishRow() {
  if (narrow_) {
    FinishRowWith<std::uint32_t>();
  } else {
    FinishRowWith<std::uint64_t>();
  }
  fresh_ = true;  // the next rows store rather than add: no clearing pass
  ++targetRow_;
}

}  // namespace thumbnails
