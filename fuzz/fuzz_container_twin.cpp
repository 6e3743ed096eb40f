// Structure-aware: a container and its byte-swapped twin, built from fuzzer
// choices (twin_generator), must get the same answers, kinds 1/3 and 2/4
// aside. This target links its own build of the plug-in whose reader records
// every read (trace/), because a hostile field can make the reader take a
// number from bytes that are no number of the container (a name, pixels),
// and such bytes read differently in the two orders by nature. So the two
// reads are walked in step: while each read finds the same value in both
// files, both must read the same places and give the same answers; at the
// first read that finds different values the files are no longer twins there
// and only the single-file promises (host_calls.h) are held.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/host_calls.h"
#include "fuzz/read_trace.h"
#include "fuzz/twin_generator.h"

namespace {

using read_trace::Event;
using read_trace::Op;
using Bytes = std::vector<std::uint8_t>;

bool Inside(const Bytes& f, std::uint32_t offset, std::uint32_t length) {
  return offset <= f.size() && length <= f.size() - offset;
}

std::uint32_t Number(const Bytes& f, std::uint32_t at, std::uint32_t length, bool bigEndian) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint32_t byte = f[at + (bigEndian ? i : length - 1 - i)];
    v = v << 8 | byte;
  }
  return v;
}

// Bytes a name comparison at `offset` looks at: up to the first difference.
std::uint32_t NameExtent(const Bytes& f, std::uint32_t offset, const std::uint8_t* name,
                         std::uint32_t length) {
  if (offset > f.size()) return 0;
  const auto available = static_cast<std::uint32_t>(f.size() - offset);
  for (std::uint32_t i = 0; i < length; ++i) {
    if (i == available) return i;
    if (f[offset + i] != name[i]) return i + 1;
  }
  return length;
}

// First start p, begin <= p < end, where the needle lies wholly in the file.
std::int64_t FirstMatch(const Bytes& f, std::uint32_t begin, std::uint32_t end,
                        const std::uint8_t* needle, std::uint32_t length) {
  if (f.size() < length) return -1;
  const std::uint64_t stop = std::min<std::uint64_t>(end, f.size() - length + 1);
  for (std::uint64_t p = begin; p < stop; ++p) {
    const void* hit = std::memchr(f.data() + p, needle[0], static_cast<std::size_t>(stop - p));
    if (hit == nullptr) return -1;
    p = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - f.data());
    if (std::memcmp(f.data() + p, needle, length) == 0) return static_cast<std::int64_t>(p);
  }
  return -1;
}

bool SameBytes(const Bytes& a, const Bytes& b, std::uint32_t offset, std::uint32_t length) {
  if (!Inside(a, offset, length)) return true;  // refused in both
  return std::memcmp(a.data() + offset, b.data() + offset, length) == 0;
}

// Whether the read finds the same thing in the little-endian file `l` (read
// as `a`) and the big-endian file `b` (read as `z`). The magic is a number
// in the container's byte order, so its four bytes count as one.
bool SameFinding(const Bytes& l, const Event& a, const Bytes& b, const Event& z) {
  switch (a.op) {
    case Op::kRead32:
    case Op::kRead16: {
      const bool inL = Inside(l, a.offset, a.length), inB = Inside(b, z.offset, z.length);
      if (inL != inB) return false;
      return !inL || Number(l, a.offset, a.length, false) == Number(b, z.offset, z.length, true);
    }
    case Op::kSpan:
      if (a.offset == 0 && a.length == 4 && Inside(l, 0, 4)) {
        return Number(l, 0, 4, false) == Number(b, 0, 4, true);
      }
      return SameBytes(l, b, a.offset, a.length);
    case Op::kName: {
      const std::uint32_t n = std::max(NameExtent(l, a.offset, a.needle, a.length),
                                       NameExtent(b, a.offset, a.needle, a.length));
      return n == 0 || SameBytes(l, b, a.offset, n);
    }
    case Op::kFind:
      return FirstMatch(l, a.offset, a.end, a.needle, a.length) ==
             FirstMatch(b, a.offset, a.end, a.needle, a.length);
  }
  return false;
}

// The big-endian reading of a twin reads exactly where the little-endian one
// does, except that the low half of the object-distance field lies two bytes
// further on.
bool SamePlace(const Event& a, const Event& z) {
  if (a.op != z.op) return false;
  const std::uint32_t shift = a.op == Op::kRead16 ? 2 : 0;
  return z.offset == a.offset + shift && z.length == a.length && z.end == a.end &&
         z.needle == a.needle;
}

// True when every read found the same in both files (then the answers must
// agree); false from the first read that did not. Aborts when the readings
// part ways although every read so far found the same.
bool Twinned(const Bytes& l, const std::vector<Event>& tl, const Bytes& b,
             const std::vector<Event>& tb) {
  const std::size_t n = std::min(tl.size(), tb.size());
  for (std::size_t i = 0; i < n; ++i) {
    HOST_CHECK(SamePlace(tl[i], tb[i]));
    if (!SameFinding(l, tl[i], b, tb[i])) return false;
  }
  HOST_CHECK(tl.size() == tb.size());
  return true;
}

std::int32_t LittleKind(std::int32_t kind) { return kind == 3 ? 1 : kind == 4 ? 2 : kind; }

// The pixel bytes GetImage reads, which are the same bytes in both orders
// unless the file put one of its numbers among them.
bool SamePixels(const Bytes& l, const Bytes& b, const host_calls::Answer& answer) {
  if (answer.kindImage == 0) return true;
  const ImageInfo& info = answer.info;
  const std::uint64_t w = info.width, h = info.height;
  std::uint64_t start = info.dataOffset, length = 0;
  if (LittleKind(answer.kindImage) == 2) {
    start += 43;
    length = 4 * w * h;
  } else {
    start += 42;
    const bool dxt1 = Inside(l, info.dataOffset, 4) && l[info.dataOffset + 3] == '1';
    length = ((w + 3) / 4) * ((h + 3) / 4) * (dxt1 ? 8 : 16);
  }
  if (start >= l.size()) return true;
  length = std::min<std::uint64_t>(length, l.size() - start);
  return SameBytes(l, b, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length));
}

void CheckTwins(const Bytes& l, const host_calls::Answer& al, const Bytes& b,
                const host_calls::Answer& ab) {
  HOST_CHECK(LittleKind(al.kindImage) == LittleKind(ab.kindImage));
  HOST_CHECK(al.kindImage == 0 || (al.kindImage <= 2 && ab.kindImage >= 3));
  HOST_CHECK(al.infoResult == ab.infoResult);
  ImageInfo il = al.info, ib = ab.info;
  il.textureKind = LittleKind(il.textureKind);
  ib.textureKind = LittleKind(ib.textureKind);
  HOST_CHECK(std::memcmp(&il, &ib, sizeof il) == 0);
  HOST_CHECK(al.imageResult == ab.imageResult);
  HOST_CHECK(al.bitmapSize == ab.bitmapSize);
  if (SamePixels(l, b, al)) HOST_CHECK(al.bitmapHash == ab.bitmapHash);
}

// VURIR_TWIN_STATS=1 prints how many pairs were compared in full, a check
// that the generator keeps most pairs twins.
struct Stats {
  unsigned long pairs = 0, twinned = 0, found = 0;
  ~Stats() {
    if (std::getenv("VURIR_TWIN_STATS") != nullptr) {
      std::fprintf(stderr, "twin pairs: %lu, compared in full: %lu, with a texture: %lu\n", pairs,
                   twinned, found);
    }
  }
} stats;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const twin_generator::Twins twins = twin_generator::Make(data, size);
  HOST_CHECK(twins.little.size() == twins.big.size());
  const auto n = static_cast<std::uint32_t>(twins.little.size());
  const host_calls::Exports exports = host_calls::LinkedExports();

  read_trace::Start();
  const host_calls::Answer little = host_calls::Run(exports, twins.little.data(), n);
  const std::vector<Event> littleReads = read_trace::Stop();
  read_trace::Start();
  const host_calls::Answer big = host_calls::Run(exports, twins.big.data(), n);
  const std::vector<Event> bigReads = read_trace::Stop();

  ++stats.pairs;
  if (Twinned(twins.little, littleReads, twins.big, bigReads)) {
    CheckTwins(twins.little, little, twins.big, big);
    ++stats.twinned;
    if (little.kindImage != 0) ++stats.found;
  }
  return 0;
}
