// The host boundary: records, description, patterns and the framework defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/native_seams.h"
#include "plugin/exports.h"
#include "plugin/plugin_base.h"
#include "fixtures.h"
#include "tests/common/supported_ext_cases.h"

namespace {

// Checks what crosses the host boundary by filling outputs with a known pattern, making the call,
// and comparing both the bytes that should change and those that should not. The exported calls
// are tested first, with the extension query driven by a shared case table. The rest uses small
// classes derived from CPluginBase to pin down what the base class does when nothing is
// overridden. Field takes a fixed number of bytes, zeros included, so padding after a string's end
// takes part in a comparison.
std::string Field(const char* p, std::size_t n) { return std::string(p, n); }

TEST(PluginInfoTest, CopiesEachStringWithItsZeroAndLeavesTheRestOfTheField) {
  for (int call = 0; call < 2; ++call) {  // the same answer on every call
    PluginInfo info;
    // 0xFF is neither a letter nor a terminator, so a byte the call did not write can be told from
    // one it cleared.
    std::memset(&info, 0xFF, sizeof info);
    ASSERT_EQ(OVRA_GetPluginInfo(&info), 0);
    EXPECT_EQ(info.headerValue, 1);
    EXPECT_EQ(info.pluginType, 2);
    EXPECT_EQ(info.type1ExtCount, 0);
    EXPECT_EQ(info.type2ExtCount, 1);
    // 18 characters and their zero make 19 bytes; the other 61 of the 80-byte field must still
    // hold the fill.
    EXPECT_EQ(Field(info.pluginName, 19), std::string("Vodad Ovuzid Oruve") + '\0');
    EXPECT_EQ(Field(info.pluginName + 19, 61), std::string(61, '\xFF'));
    EXPECT_EQ(Field(info.author, 6), std::string("Vadek") + '\0');
    EXPECT_EQ(Field(info.author + 6, 14), std::string(14, '\xFF'));
    EXPECT_EQ(Field(info.version, 4), std::string("0.1") + '\0');
    EXPECT_EQ(Field(info.version + 4, 16), std::string(16, '\xFF'));
  }
}

using supported_ext_cases::ExtCase;
using supported_ext_cases::kExtCases;
using supported_ext_cases::kNoBuffer;
using supported_ext_cases::kNullCell;

}  // namespace
namespace supported_ext_cases {
// Names the case in test output (gtest would otherwise print its raw bytes).
inline void PrintTo(const ExtCase& c, std::ostream* os) { *os << c.name; }
}  // namespace supported_ext_cases
namespace {

class SupportedExtTest : public ::testing::TestWithParam<ExtCase> {};

TEST_P(SupportedExtTest, DeliversOrRefusesAsTheCaseSays) {
  const ExtCase& c = GetParam();
  std::vector<char> desc(64, '\xA5'), pat(64, '\xA5');
  // The case table is const and shared, while the call may write to its cells, so it gets local
  // copies.
  std::int32_t descCell = c.descCell, patCell = c.patCell;
  const std::int32_t result = OVRA_GetSupportedExt(
      c.type, c.index, c.descBuffer == kNoBuffer ? nullptr : desc.data(),
      c.descCell == kNullCell ? nullptr : &descCell, c.patBuffer == kNoBuffer ? nullptr : pat.data(),
      c.patCell == kNullCell ? nullptr : &patCell);
  EXPECT_EQ(result, c.result);
  // With a null cell the call had nothing to write to, so there is no outcome to compare.
  if (c.descCell != kNullCell) {
    EXPECT_EQ(descCell, c.descCellOut);
  }
  if (c.patCell != kNullCell) {
    EXPECT_EQ(patCell, c.patCellOut);
  }
  // A null descBytes means the case makes no claim about the buffer's contents. The explicit
  // length keeps zeros inside the expected bytes from ending the comparison early.
  if (c.descBytes != nullptr) {
    EXPECT_EQ(std::string(desc.data(), c.descBytesLength),
              std::string(c.descBytes, c.descBytesLength));
  }
  if (c.patBytes != nullptr) {
    EXPECT_EQ(std::string(pat.data(), c.patBytesLength), std::string(c.patBytes, c.patBytesLength));
  }
  // Nothing is ever written past what the cell allowed.
  EXPECT_EQ(std::string(desc.data() + 24, 40), std::string(40, '\xA5'));
  // 24 + 40 covers the whole 64-byte buffer, so a write anywhere from byte 24 on shows up, in
  // refused cases too.
  EXPECT_EQ(std::string(pat.data() + 24, 40), std::string(40, '\xA5'));
}

INSTANTIATE_TEST_SUITE_P(Cases, SupportedExtTest, ::testing::ValuesIn(kExtCases),
                         [](const ::testing::TestParamInfo<ExtCase>& p) {
                           // gtest accepts only letters, digits and underscores here, and the
                           // names must stay unique after the replacement: two cases that differ
                           // only in punctuation would clash.
                           return fixtures::Printable(p.param.name);
                         });

TEST(IsSupportedTest, OtherPluginTypesAnswerZeroWithoutReadingTheFile) {
  for (std::int32_t type : {1, 3, 0, -1}) {
    // Starting at 77 shows that the 0 is written by the call and was not there before.
    std::int32_t kind = 77;
    EXPECT_EQ(OVRA_IsSupported(nullptr, type, &kind), 0) << type;  // a null file is never read
    EXPECT_EQ(kind, 0) << type;
  }
}

// A plug-in that overrides nothing: every file call is harmless.
class BarePlugin : public CPluginBase {
 public:
  BarePlugin() : CPluginBase(1, 2, "n", "a", "v", 0, nullptr, 0, nullptr) {}
};

TEST(FrameworkDefaultsTest, FileOperationsAnswerZeroAndWriteNothing) {
  const BarePlugin plugin;
  // These are the little-endian magic letters, so the zeros below come from the defaults and not
  // from an unknown file.
  const std::uint8_t bytes[4] = {'R', 'Y', 'H', 'P'};
  PluginFile file{};
  file.data = bytes;
  file.size = 4;

  std::int32_t kind = 0x5A5A;
  EXPECT_EQ(plugin.IsSupportedImage(&file, &kind), 0);
  EXPECT_EQ(plugin.IsSupportedType1(&file, &kind), 0);
  // The base methods leave the output alone, unlike OVRA_IsSupported, which stores 0 for a type it
  // does not handle.
  EXPECT_EQ(kind, 0x5A5A);

  ImageInfo info;
  std::memset(&info, 0xA5, sizeof info);
  ImageInfo before = info;
  EXPECT_EQ(plugin.GetImageInfo(&file, &info), 0);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

  // A made-up value that is compared and never used as a handle; it shows whether GetImage touched
  // the output.
  HGLOBAL handle = reinterpret_cast<HGLOBAL>(0x1234);
  std::int32_t size = 99;
  EXPECT_EQ(plugin.GetImage(&file, &handle, &size, 0), 0);
  EXPECT_EQ(handle, reinterpret_cast<HGLOBAL>(0x1234));
  EXPECT_EQ(size, 99);

  EXPECT_EQ(plugin.ExtraOperationA(1, 2, 3), 0);
  EXPECT_EQ(plugin.ExtraOperationB(1, 2, 3), 0);
  EXPECT_EQ(plugin.ExtraOperationC(1, 2, 3, 4, 5), 0);
  EXPECT_EQ(plugin.ExtraOperationD(1), 0);

  std::int32_t descLength = 0, patLength = 0;
  // Both length cells are valid, so the 10 is not caused by a null cell: this plug-in was
  // constructed without extensions.
  EXPECT_EQ(plugin.GetSupportedExt(2, 0, nullptr, &descLength, nullptr, &patLength), 10);
}

// The constructor clears the rest of each field (4 + 76 bytes for the name), whereas
// OVRA_GetPluginInfo copies only up to the zero and leaves the host's bytes after it.
TEST(FrameworkDefaultsTest, ConstructorZeroPadsTheStringFields) {
  class Probe : public CPluginBase {
   public:
    Probe() : CPluginBase(7, 2, "name", "me", "9.9", 0, nullptr, 0, nullptr) {}
    // pluginInfo is reachable from a derived class, so the probe hands it out for reading.
    const PluginInfo& Info() const { return pluginInfo; }
  } probe;
  EXPECT_EQ(probe.Info().headerValue, 7);
  EXPECT_EQ(Field(probe.Info().pluginName, 80), std::string("name") + std::string(76, '\0'));
  EXPECT_EQ(Field(probe.Info().author, 20), std::string("me") + std::string(18, '\0'));
  EXPECT_EQ(Field(probe.Info().version, 20), std::string("9.9") + std::string(17, '\0'));
}

// A stand-alone 276-byte host record in which only the byte count is set. The count goes in with
// memcpy because its offset need not suit an aligned 32-bit store.
struct CopyRecord {
  unsigned char bytes[276];
  explicit CopyRecord(std::uint32_t count) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes + kHostRecordByteCountOffset, &count, 4);
  }
};

TEST(FrameworkDefaultsTest, CopyToGlobalMemoryCopiesIntoAnUnlockedBlock) {
  const BarePlugin plugin;
  const char source[] = "some bytes";
  // The count leaves out the terminator of the 11-byte array, so the block's size of 10 must come
  // from the record and not from the source.
  const CopyRecord record(10);
  HGLOBAL handle = nullptr;
  native_platform::StartCallLog();
  ASSERT_EQ(plugin.CopyToGlobalMemory(0, source, record.bytes, &handle), 0);
  // Logging stops here so that the GlobalLock and GlobalUnlock made by the test itself stay out of
  // the three expected records.
  native_platform::StopCallLog();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(GlobalSize(handle), 10u);
  EXPECT_EQ(GlobalFlags(handle) & GMEM_LOCKCOUNT, 0u);
  const auto log = native_platform::CallLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].call, native_platform::Call::kAlloc);
  EXPECT_EQ(log[0].flags, GMEM_MOVEABLE | GMEM_ZEROINIT);
  EXPECT_EQ(log[1].call, native_platform::Call::kLock);
  EXPECT_EQ(log[2].call, native_platform::Call::kUnlock);
  EXPECT_EQ(std::memcmp(GlobalLock(handle), source, 10), 0);
  GlobalUnlock(handle);
  GlobalFree(handle);

  native_platform::FailNextAllocation();
  HGLOBAL untouched = reinterpret_cast<HGLOBAL>(0x77);
  EXPECT_EQ(plugin.CopyToGlobalMemory(0, source, record.bytes, &untouched), 1);
  // On failure the caller's handle keeps its old value, so a host must look at the result before
  // it uses the handle.
  EXPECT_EQ(untouched, reinterpret_cast<HGLOBAL>(0x77));
  // Compared with 0 and not with a baseline, so it depends on the GlobalFree above and on earlier
  // tests leaving no block behind.
  EXPECT_EQ(native_platform::LiveBlocks(), 0u);
}

}  // namespace
