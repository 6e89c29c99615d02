// SampleBuffer: the decoded samples of a whole audio file, held in memory
// that goes back to the system as soon as the buffer is freed.
//
//   SampleBuffer mono(frames);   // zeroed; a std::vector in every other way
//
// Each pass over a file decodes it again into a fresh buffer of a few
// megabytes (a 30 s file at 48 kHz is 5.5 MiB). Taken from the C
// allocator, such a buffer comes from the pool of the run thread that
// loaded it (after the first such buffer is freed, glibc stops mapping
// blocks of that size on their own), and the pool keeps it when it is
// freed: sessions started and stopped over and over grow the program by
// hundreds of megabytes that it never uses again. MappedAllocator maps
// every block of kMappedBytes or more by itself and unmaps it when it is
// freed; smaller blocks come from the C allocator as usual.
//
// Under AddressSanitizer every block stays with the C allocator, whose
// red zones and leak check then cover the buffers too.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace tarvo {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAllocatorSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAllocatorSanitized = true;
#else
inline constexpr bool kAllocatorSanitized = false;
#endif
#else
inline constexpr bool kAllocatorSanitized = false;
#endif

template <typename T>
class MappedAllocator {
 public:
  using value_type = T;

  // Blocks from this size up are mapped by themselves.
  static constexpr std::size_t kMappedBytes = 256 * 1024;

  MappedAllocator() = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>())) {
      throw std::bad_array_new_length();
    }
    if (!Mapped(n)) return std::allocator<T>().allocate(n);
    void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (!Mapped(n)) return std::allocator<T>().deallocate(p, n);
    ::munmap(p, n * sizeof(T));
  }

  template <typename U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static bool Mapped(std::size_t n) { return !kAllocatorSanitized && n * sizeof(T) >= kMappedBytes; }
};

using SampleBuffer = std::vector<float, MappedAllocator<float>>;

}  // namespace tarvo
