// Detection and image information through the exports a host calls.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "plugin/exports.h"
#include "vurir/format_detection.h"

namespace {

using fixtures::Container;
using fixtures::ContainerSpec;
using fixtures::FileOf;
using fixtures::Texture;

// Builds containers in memory and passes them to the exported calls, checking which kind a file is
// given and what ends up in the ImageInfo record. KindOf asks for the kind alone, starting from 55
// so that an output left unwritten is noticed; the call returns 0 even for a file it does not
// recognise, and the answer is in the kind. Both tables run in the two byte orders, where a
// big-endian file must give its little-endian twin's kind plus 2. The remaining tests cover magic,
// record fields and sizes that must not change the verdict.
std::int32_t KindOf(const std::vector<std::uint8_t>& bytes) {
  PluginFile file = FileOf(bytes);
  std::int32_t kind = 55;
  EXPECT_EQ(OVRA_IsSupported(&file, 2, &kind), 0);
  return kind;
}

struct KindCase {
  const char* name;
  // A function and not a finished file, because the test needs the same container in both byte
  // orders.
  std::function<Container(bool be)> make;
  std::int32_t littleEndianKind;  // the big-endian twin gives 3 for 1 and 4 for 2
};

Container Tagged(bool be, const std::string& tag) {
  // The tag changes after the spec was made for DXT1, so the pixel bytes stay those of a 4 by 4
  // DXT1 texture and the tag is the only difference between cases.
  return Texture(be, [&](ContainerSpec& s) { s.tag = tag; });
}

// Tags must match exactly, letter case included, and a near miss gives 0. The zero inside "RGBA"
// needs an explicit length of 5, or the string would end before it. The later cases keep a good
// tag and break the magic, the marker or the lookup instead, to show that a good tag is not
// enough.
const KindCase kKindCases[] = {
    {"DXT1", [](bool be) { return Tagged(be, "DXT1"); }, 1},
    {"DXT3", [](bool be) { return Tagged(be, "DXT3"); }, 1},
    {"DXT5", [](bool be) { return Tagged(be, "DXT5"); }, 1},
    {"RGBA8", [](bool be) { return Tagged(be, "RGBA8"); }, 2},
    {"DXT2", [](bool be) { return Tagged(be, "DXT2"); }, 0},
    {"DXT4", [](bool be) { return Tagged(be, "DXT4"); }, 0},
    {"dxt1", [](bool be) { return Tagged(be, "dxt1"); }, 0},
    {"RGBA4", [](bool be) { return Tagged(be, "RGBA4"); }, 0},
    {"RGBA then zero", [](bool be) { return Tagged(be, std::string("RGBA\0", 5)); }, 0},
    {"RGB8", [](bool be) { return Tagged(be, "RGB8x"); }, 0},
    {"lookup failure", [](bool be) { return Texture(be, [](ContainerSpec& s) { s.classCount = 0; }); }, 0},
    {"magic in lower case",
     [](bool be) { return Texture(be, [&](ContainerSpec& s) { s.magic = std::vector<std::uint8_t>{'r', 'y', 'h', 'p'}; }); }, 0},
    {"magic letters in another order",
     [](bool be) { return Texture(be, [&](ContainerSpec& s) { s.magic = std::vector<std::uint8_t>{'R', 'H', 'Y', 'P'}; }); }, 0},
    {"marker in the other byte order",
     [](bool be) { return Texture(be, [](ContainerSpec& s) { s.marker = 0x04030201; }); }, 0},
    {"marker off by one",
     [](bool be) { return Texture(be, [](ContainerSpec& s) { s.marker = 0x01020305; }); }, 0},
    {"marker outside the file",
     [](bool be) { return Texture(be, [](ContainerSpec& s) { s.typeBlockOffset = 0xFFFFFFFE; }); }, 0},
};

// Names the case in test output (gtest would otherwise print its raw bytes).
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class KindTableTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindTableTest, ClassifiesBothByteOrders) {
  const KindCase& c = GetParam();
  const std::int32_t little = c.littleEndianKind;
  // 1 becomes 3 and 2 becomes 4, but 0 means no texture in either order and must not become 2.
  const std::int32_t big = little == 0 ? 0 : little + 2;
  EXPECT_EQ(KindOf(c.make(false).bytes), little);
  EXPECT_EQ(KindOf(c.make(true).bytes), big);
}

INSTANTIATE_TEST_SUITE_P(Cases, KindTableTest, ::testing::ValuesIn(kKindCases),
                         [](const ::testing::TestParamInfo<KindCase>& p) {
                           return fixtures::Printable(p.param.name);
                         });

TEST(DetectionTest, AFileIsOnlyReadInTheByteOrderItsMagicAnnounces) {
  // A big-endian container wearing the little-endian magic: its marker then
  // reads 0x04030201, and the big-endian reading is never tried.
  Container c = Texture(true);
  std::memcpy(c.bytes.data(), "RYHP", 4);
  EXPECT_EQ(KindOf(c.bytes), 0);
  // Restoring the magic gives kind 3 again, which proves that the four changed bytes alone caused
  // the 0 above.
  std::memcpy(c.bytes.data(), "PHYR", 4);
  EXPECT_EQ(KindOf(c.bytes), 3);
}

TEST(DetectionTest, TheNameAndReservedFieldsPlayNoPart) {
  const Container c = Texture(false);
  // The 64 spare bytes give the names room beyond the record itself: the longest takes 18
  // characters and a zero.
  std::vector<char> record(sizeof(PluginFile) + 64, 0);
  auto* file = reinterpret_cast<PluginFile*>(record.data());
  file->data = c.bytes.data();
  file->size = static_cast<std::uint32_t>(c.bytes.size());
  for (const char* name : {"", "texture", "a.png", "x.dds.vurir", "C:\\dir\\y.png.vurir"}) {
    std::strcpy(file->name, name);
    // A different value for each name: "texture" has 7 characters and gives 0x07070707, the empty
    // name gives 0.
    file->reserved = static_cast<std::uint32_t>(std::strlen(name)) * 0x01010101u;
    std::int32_t kind = 0;
    OVRA_IsSupported(file, 2, &kind);
    EXPECT_EQ(kind, 1) << name;
  }
  // A texture name holding anything else is still nothing.
  const std::vector<std::uint8_t> text = {'R', 'Y', 'H', 'P', ' ', 'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(KindOf(text), 0);
}

TEST(DetectionTest, TinyFilesAreNothing) {
  for (std::uint32_t size = 0; size <= 20; ++size) {
    for (const char* magic : {"RYHP", "PHYR"}) {
      std::vector<std::uint8_t> bytes(size, 0x04);
      // Below four bytes only the part of the magic that fits is copied, since the vector has no
      // room for more. An empty vector may have a null data pointer, so it is skipped.
      if (size != 0) std::memcpy(bytes.data(), magic, std::min<std::size_t>(size, 4));
      EXPECT_EQ(KindOf(bytes), 0) << size;
    }
  }
}

// ImageInfo as the host sees it.
struct InfoBytes {
  ImageInfo info;
  // The fill makes an unwritten byte visible, and since it covers the whole record two copies can
  // be compared with memcmp.
  InfoBytes() { std::memset(&info, 0xA5, sizeof info); }
};

// The return value is 0 here as well, so the untouched record is the only sign a host gets that
// there is no texture. The inputs are an empty file with null data and one unknown tag in each
// byte order.
TEST(ImageInfoTest, KindZeroLeavesEveryByteUntouched) {
  for (const std::vector<std::uint8_t>& bytes :
       {std::vector<std::uint8_t>{}, Tagged(false, "DXT2").bytes, Tagged(true, "RGBA9").bytes}) {
    PluginFile file = FileOf(bytes);
    InfoBytes record;
    const InfoBytes before = record;
    EXPECT_EQ(OVRA_GetImageInfo(&file, &record.info), 0);
    EXPECT_EQ(std::memcmp(&record.info, &before.info, sizeof(ImageInfo)), 0);
  }
}

struct InfoCase {
  const char* tag;
  std::uint32_t width, height;
  // The record holds 16-bit sizes while the container holds 32-bit ones, so the expected values
  // are listed separately.
  std::uint16_t reportedWidth, reportedHeight;
  std::int32_t littleEndianKind;
};

void PrintTo(const InfoCase& c, std::ostream* os) {
  *os << c.tag << ' ' << c.width << 'x' << c.height;
}

class ImageInfoTableTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ImageInfoTableTest, FillsTheNamedFieldsAndOnlyTheFirstByteOfText) {
  const InfoCase& c = GetParam();
  std::vector<std::uint8_t> twin[2];
  for (bool be : {false, true}) {
    // Pixel data is not needed for the information: the file is shorter than it.
    Container file = Texture(be, [](ContainerSpec& s) { s.pixels.clear(); }, c.tag, c.width, c.height);
    PluginFile host = FileOf(file.bytes);
    InfoBytes record;
    // Ten bytes: nine characters and the zero. The call may clear the first one, so "ost text" and
    // its zero must survive behind it, followed by 246 bytes of fill up to the end of the 256-byte
    // field.
    std::memcpy(record.info.text, "host text", 10);
    ASSERT_EQ(OVRA_GetImageInfo(&host, &record.info), 0);
    const ImageInfo& info = record.info;
    EXPECT_EQ(info.text[0], '\0');
    EXPECT_EQ(std::string(info.text + 1, 9), std::string("ost text") + '\0');
    EXPECT_EQ(std::string(info.text + 10, 246), std::string(246, '\xA5'));
    // The record is byte-packed: fields are read by value (unary +), never by reference.
    EXPECT_EQ(+info.dataOffset, file.tagOffset);
    EXPECT_EQ(+info.fileSize, file.bytes.size());
    EXPECT_EQ(+info.width, c.reportedWidth);
    EXPECT_EQ(+info.height, c.reportedHeight);
    EXPECT_EQ(+info.bitCount, 32);
    EXPECT_EQ(+info.infoFlag, 1);
    EXPECT_EQ(+info.textureKind, c.littleEndianKind + (be ? 2 : 0));
    // Keeps the raw record of each byte order so the two can be compared as a whole after the
    // loop. This also catches a difference in a byte that no check above names.
    twin[be].assign(reinterpret_cast<const std::uint8_t*>(&info),
                    reinterpret_cast<const std::uint8_t*>(&info) + sizeof info);
    // Clearing one byte is enough, because the kinds go no higher than 4.
    twin[be][270] = 0;  // the kind is the one field that differs
  }
  EXPECT_EQ(twin[0], twin[1]);
}

// Sizes above 65535 lose their high half: 65636 is reported as 100 and 65536 as 0. The largest
// value that still fits, 65535, comes through whole, and a width of 0 is reported and not refused.
const InfoCase kInfoCases[] = {
    {"DXT1", 4, 4, 4, 4, 1},
    {"DXT5", 5, 3, 5, 3, 1},
    {"DXT3", 65536 + 100, 7, 100, 7, 1},
    {"RGBA8", 3, 65536, 3, 0, 2},
    {"RGBA8", 0, 9, 0, 9, 2},
    {"DXT1", 65535, 65535, 65535, 65535, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageInfoTableTest, ::testing::ValuesIn(kInfoCases));

}  // namespace
