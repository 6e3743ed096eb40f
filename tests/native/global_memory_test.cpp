// CGlobalHandleMemory's call sequences, checked against the platform layer's log.
#include <gtest/gtest.h>

#include <vector>

#include "bitmap/global_memory.h"
#include "platform/native_seams.h"

namespace {

using native_platform::Call;
using native_platform::CallRecord;

// Drives a CGlobalHandleMemory through allocating, locking, detaching and destruction, and
// compares the platform calls it causes with a hand-written list. The four helpers build the
// expected records: the call, its handle, a byte count and flags, with zeros where a call has
// none. The fixture starts the log before the test body, and handles are known only at run time,
// so a test keeps the ones it was given and builds its list from them. The last test leaves the
// class out and checks the Global functions directly.
CallRecord Alloc(HGLOBAL h, std::size_t bytes) { return {Call::kAlloc, h, bytes, GMEM_MOVEABLE | GMEM_ZEROINIT}; }
CallRecord Lock(HGLOBAL h) { return {Call::kLock, h, 0, 0}; }
CallRecord Unlock(HGLOBAL h) { return {Call::kUnlock, h, 0, 0}; }
CallRecord Free(HGLOBAL h) { return {Call::kFree, h, 0, 0}; }

class GlobalMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leaks are measured against this count, not against zero, so blocks that were already live
    // before the test do not matter.
    baseline_ = native_platform::LiveBlocks();
    native_platform::StartCallLog();
  }
  void TearDown() override {
    native_platform::StopCallLog();
    // An armed failure that a test did not use up would otherwise hit the first allocation of a
    // later test.
    native_platform::FailNextAllocations(0);
  }
  std::vector<CallRecord> Log() { return native_platform::CallLog(); }
  std::size_t baseline_ = 0;
};

TEST_F(GlobalMemoryTest, NeverAllocatedObjectCallsNothing) {
  { CGlobalHandleMemory memory; }
  EXPECT_TRUE(Log().empty());
}

TEST_F(GlobalMemoryTest, AllocateGivesAZeroFilledMovableBlock) {
  CGlobalHandleMemory memory;
  HGLOBAL h = memory.Allocate(100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 100u);
  const auto* bytes = static_cast<const unsigned char*>(memory.Lock());
  ASSERT_NE(bytes, nullptr);
  EXPECT_NE(static_cast<const void*>(bytes), static_cast<void*>(h));  // a handle, not an address
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u);
  EXPECT_EQ(memory.LockCount(), 1);
}

// The order matters as much as the calls: both unlocks come before the free, and the free before
// the new allocation. The test does not ask for second to differ from first, since the first block
// is already gone when the second is made.
TEST_F(GlobalMemoryTest, ReallocatingUndoesBothLocksAndFreesBeforeAllocatingAgain) {
  CGlobalHandleMemory memory;
  HGLOBAL first = memory.Allocate(16);
  memory.Lock();
  memory.Lock();
  HGLOBAL second = memory.Allocate(32);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(memory.LockCount(), 0);
  const std::vector<CallRecord> expected = {Alloc(first, 16), Lock(first),   Lock(first),
                                            Unlock(first),    Unlock(first), Free(first),
                                            Alloc(second, 32)};
  EXPECT_EQ(Log(), expected);
}

TEST_F(GlobalMemoryTest, DestroyingALockedObjectUnlocksThenFrees) {
  // Declared outside the scope so the handle value can still be compared once the object has
  // released the block.
  HGLOBAL h;
  {
    CGlobalHandleMemory memory;
    h = memory.Allocate(8);
    memory.Lock();
  }
  const std::vector<CallRecord> expected = {Alloc(h, 8), Lock(h), Unlock(h), Free(h)};
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(native_platform::LiveBlocks(), baseline_);
}

// Detach passes ownership to the caller: the destructor must not free the block, so one more block
// than the baseline stays live until the test frees it.
TEST_F(GlobalMemoryTest, DetachAfterBalancedLockHandsOverWithoutFurtherCalls) {
  HGLOBAL h, detached;
  {
    CGlobalHandleMemory memory;
    h = memory.Allocate(8);
    memory.Lock();
    memory.Unlock();
    detached = memory.Detach();
    EXPECT_EQ(memory.Handle(), nullptr);
    EXPECT_EQ(memory.LockCount(), 0);
  }
  EXPECT_EQ(detached, h);
  // No Free and no second Unlock: the lock count was back at 0 before Detach, so there was nothing
  // to undo.
  const std::vector<CallRecord> expected = {Alloc(h, 8), Lock(h), Unlock(h)};
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);  // allocated and unlocked
  EXPECT_EQ(native_platform::LiveBlocks(), baseline_ + 1);
  GlobalFree(h);
}

// The caller has no way to know how many locks the object took, so Detach has to give them back
// itself: two locks, two unlocks, and no free.
TEST_F(GlobalMemoryTest, DetachUndoesTwoOutstandingLocks) {
  CGlobalHandleMemory memory;
  HGLOBAL h = memory.Allocate(8);
  memory.Lock();
  memory.Lock();
  HGLOBAL detached = memory.Detach();
  const std::vector<CallRecord> expected = {Alloc(h, 8), Lock(h), Lock(h), Unlock(h), Unlock(h)};
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(GlobalFlags(detached) & GMEM_LOCKCOUNT, 0u);
  GlobalFree(detached);
}

TEST_F(GlobalMemoryTest, FailedAllocateLeavesTheObjectEmpty) {
  HGLOBAL old;
  {
    CGlobalHandleMemory memory;
    old = memory.Allocate(8);
    memory.Lock();
    // Armed after the 8-byte allocation, so the failure falls on the 64-byte one.
    native_platform::FailNextAllocation();
    EXPECT_EQ(memory.Allocate(64), nullptr);
    EXPECT_EQ(memory.Handle(), nullptr);
    EXPECT_EQ(memory.LockCount(), 0);
  }
  // The old block was released before the failed call; destruction adds nothing.
  const std::vector<CallRecord> expected = {Alloc(old, 8), Lock(old), Unlock(old), Free(old),
                                            Alloc(nullptr, 64)};
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(native_platform::LiveBlocks(), baseline_);
}

TEST_F(GlobalMemoryTest, LockWithoutABlockCallsNothingAndCountsNothing) {
  CGlobalHandleMemory memory;
  EXPECT_EQ(memory.Lock(), nullptr);
  EXPECT_EQ(memory.LockCount(), 0);
  // An Unlock with nothing locked must not take the count to -1.
  memory.Unlock();
  EXPECT_EQ(memory.LockCount(), 0);
  EXPECT_TRUE(Log().empty());
}

TEST_F(GlobalMemoryTest, DeletingThroughABasePointerReleases) {
  auto* memory = new CGlobalHandleMemory;
  HGLOBAL h = memory->Allocate(4);
  // The block was never locked, so the destructor frees it without an Unlock before it.
  delete memory;
  const std::vector<CallRecord> expected = {Alloc(h, 4), Free(h)};
  EXPECT_EQ(Log(), expected);
}

TEST(NativePlatformTest, LockCountsAndInvalidHandles) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 3);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GlobalLock(h), nullptr);
  EXPECT_NE(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  // This count spans the whole platform layer, so the test relies on no other lock being held when
  // it runs.
  EXPECT_EQ(native_platform::OutstandingLocks(), 2u);
  EXPECT_NE(GlobalUnlock(h), FALSE);  // still locked once
  EXPECT_EQ(GlobalUnlock(h), FALSE);  // now unlocked
  EXPECT_EQ(GlobalUnlock(h), FALSE);  // not locked: refused
  EXPECT_EQ(native_platform::OutstandingLocks(), 0u);
  EXPECT_EQ(GlobalFree(h), nullptr);
  // A freed handle is refused without being dereferenced.
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalFlags(h), GMEM_INVALID_HANDLE);
  // GlobalFree returns null on success and the handle itself on failure, the reverse of what a
  // reader may expect.
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_EQ(GlobalSize(h), 0u);
}

}  // namespace
