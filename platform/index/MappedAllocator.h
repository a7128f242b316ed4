#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// An allocator that maps large blocks from the system and gives them back
// at once when freed, for a list that grows large for a while (a huge table
// folder's held components) and shrinks again: a heap, one per thread that
// walks, would keep the room of its largest list for good. Small blocks come
// from the heap as usual.
template <typename T>
struct SMappedAllocator {
  using value_type = T;
  static constexpr size_t kMapped = 64 * 1024;  // bytes from which a block is mapped

  SMappedAllocator() = default;
  template <typename U>
  SMappedAllocator(const SMappedAllocator<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapped) {
      void* block = std::malloc(bytes);
      if (!block) throw std::bad_alloc();
      return static_cast<T*>(block);
    }
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapped) {
      std::free(block);
    } else {
      munmap(block, bytes);
    }
  }

  template <typename U>
  bool operator==(const SMappedAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const SMappedAllocator<U>&) const {
    return false;
  }
};
