// A node's lock is given back on every way out, also when memory runs out
// while it is held: a worker that found no memory must not leave every other
// worker waiting for the node for good.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "geometry/projection/NodeElements.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"

namespace {
// While set, allocations of a megabyte or more on this thread fail.
thread_local bool failLargeAllocations = false;
}  // namespace

// Every ordinary form of new and delete is replaced, so that what one form
// allocates any other frees (the address sanitizer checks that they match).
namespace {
void* Allocate(std::size_t size) noexcept {
  if (failLargeAllocations && size >= (std::size_t{1} << 20)) return nullptr;
  return std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kestrel {
namespace {

TEST(NodeLock, ReadingFramesWithoutMemoryLeavesTheNodeFree) {
  NexusTree tree;
  const std::int32_t frames = 2, rows = 512, columns = 512;
  const std::size_t bytes = sizeof(std::int32_t) * frames * rows * columns;
  NXdaten* node = tree.CreateRoot()->InsertByPath("data", nxtype::kInt32, DataBuffer::Allocate(bytes),
                                                  {frames, rows, columns});
  ASSERT_NE(node, nullptr);
  ASSERT_TRUE(node->InMemory());
  // A frame of int32 elements is copied under the lock into a buffer of its
  // size (1 MB) and converted afterwards; that buffer is what cannot be had.
  std::vector<double> out(static_cast<std::size_t>(rows) * columns);
  failLargeAllocations = true;
  EXPECT_THROW(ReadElements(node, 0, rows * columns, out), std::bad_alloc);
  failLargeAllocations = false;
  ASSERT_TRUE(node->TryLock());
  node->Unlock();
  // With memory the same read works.
  EXPECT_TRUE(ReadElements(node, 0, rows * columns, out));
}

}  // namespace
}  // namespace kestrel
