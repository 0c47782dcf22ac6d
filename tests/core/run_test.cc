#include "core/run.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tarnmere {
namespace {

using testing::FakeRuntime;

// The checkpoints of one message as the conversion makes them: read, held
// with its converted body (held bytes more in use), written.
void ConvertOne(tarnmere::Run& run, testing::FakeProcess& process, size_t size, uint32_t held) {
  run.StartMessageMemory(size);
  run.MessageMemoryCheckpoint();
  process.free_memory -= held;
  run.MessageMemoryCheckpoint();
  process.free_memory += held;
  run.MessageMemoryCheckpoint();
}

TEST(RunMemoryTest, MessageCheckpointsSeeTheLargestMessageAndEveryLastingDecline) {
  FakeRuntime f;
  tarnmere::Run run(FernwickIdentity(), f.rt);
  const uint32_t start = f.process.free_memory;
  run.MemoryLowWater = start;

  ConvertOne(run, f.process, 100, 1000);
  EXPECT_EQ(run.MemoryLowWater, start - 1000);
  // A thousand smaller messages: the allocator is asked now and then only.
  f.process.free_memory_asked = 0;
  for (int i = 0; i < 1000; ++i) ConvertOne(run, f.process, 60, 500);
  EXPECT_LE(f.process.free_memory_asked, 3000 / static_cast<int>(Run::kMemorySampleInterval) + 1);
  EXPECT_EQ(run.MemoryLowWater, start - 1000);
  // The largest message is seen at once, however recently the allocator
  // was asked.
  ConvertOne(run, f.process, 5000, 80000);
  EXPECT_EQ(run.MemoryLowWater, start - 80000);
  // Memory that stays in use (tables, buffers) is seen within one interval.
  f.process.free_memory -= 90000;
  for (uint32_t i = 0; i < Run::kMemorySampleInterval / 3 + 1; ++i) {
    ConvertOne(run, f.process, 10, 0);
  }
  EXPECT_EQ(run.MemoryLowWater, start - 90000);
  // The run's last checkpoint always asks.
  f.process.free_memory -= 1;
  run.MemoryCheckpoint();
  EXPECT_EQ(run.MemoryLowWater, start - 90001);
}

}  // namespace
}  // namespace tarnmere
