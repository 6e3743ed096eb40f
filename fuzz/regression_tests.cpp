// One named test for each fault the fuzzing found, asserting the exact
// outcome, next to the replay of its input file in fuzz/regressions/.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/host_calls.h"
#include "platform/native_seams.h"
#include "tools/container_writer.h"

namespace {

std::vector<std::uint8_t> Regression(const std::string& name) {
  std::ifstream in(std::string(VURIR_REGRESSIONS_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The native global memory layer placed its 64-byte-aligned block header in
// plain malloc memory (16-byte aligned): undefined behaviour on every block,
// which UBSan reported on the first bitmap of the first seed. Every block's
// bytes now start 64-byte aligned, for every size.
TEST(FuzzRegression, GlobalMemoryBlocksAreAlignedForTheirHeader) {
  for (const SIZE_T bytes : {SIZE_T{1}, SIZE_T{54}, SIZE_T{118}, SIZE_T{4097}}) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    ASSERT_NE(block, nullptr);
    auto* p = static_cast<const std::uint8_t*>(GlobalLock(block));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u) << bytes << " bytes";
    for (SIZE_T i = 0; i < bytes; ++i) ASSERT_EQ(p[i], 0) << "zero fill, byte " << i;
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
  }
  EXPECT_EQ(native_platform::LiveBlocks(), 0u);

  const std::vector<std::uint8_t> file = Regression("plugin/ub-misaligned-block-header.bin");
  const host_calls::Answer a = host_calls::Run(host_calls::LinkedExports(), file.data(),
                                               static_cast<std::uint32_t>(file.size()));
  EXPECT_EQ(a.kindImage, 1);
  EXPECT_EQ(a.imageResult, 0);
  EXPECT_EQ(a.bitmapSize, 118);
  EXPECT_EQ(native_platform::LiveBlocks(), 0u);
}

}  // namespace
