// Memory for the nodes that loading a dictionary makes. Private to plist/.
//
// A load makes a node per value; taking each from malloc, and giving each
// back when the next load clears the tree, cost more than parsing the XML.
// The loaded dictionary owns one arena: nodes are carved from its blocks and
// destroyed in place, and the blocks are reused by the next load and freed
// with the dictionary. A node removed on its own keeps its bytes until then.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define XP_INI_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define XP_INI_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define XP_INI_ARENA_POISON(p, n) ((void)(p), (void)(n))
#define XP_INI_ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

class XpIniArena {
 public:
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  static constexpr std::size_t kAlign = alignof(std::max_align_t);

  XpIniArena() = default;
  XpIniArena(const XpIniArena&) = delete;
  XpIniArena& operator=(const XpIniArena&) = delete;
  ~XpIniArena() {
    for (char* block : blocks_) {
      XP_INI_ARENA_UNPOISON(block, kBlockBytes);
      std::free(block);
    }
  }

  // `size` bytes (at most a block) aligned for any node; null when memory
  // runs out.
  void* Allocate(std::size_t size) noexcept {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > left_ && !NextBlock()) return nullptr;
    char* p = next_;
    next_ += size;
    left_ -= size;
    XP_INI_ARENA_UNPOISON(p, size);
    return p;
  }

  // Forgets every allocation (their nodes must be destroyed by now); the
  // blocks stay for the next load.
  void Reset() noexcept {
    for (char* block : blocks_) XP_INI_ARENA_POISON(block, kBlockBytes);
    used_ = 0;
    next_ = nullptr;
    left_ = 0;
  }

 private:
  bool NextBlock() noexcept {
    if (used_ == blocks_.size()) {
      char* block = static_cast<char*>(std::malloc(kBlockBytes));
      if (block == nullptr) return false;
      try {
        blocks_.push_back(block);
      } catch (const std::bad_alloc&) {
        std::free(block);
        return false;
      }
      XP_INI_ARENA_POISON(block, kBlockBytes);
    }
    next_ = blocks_[used_++];
    left_ = kBlockBytes;
    return true;
  }

  std::vector<char*> blocks_;
  std::size_t used_ = 0;  // blocks handed out since the last reset
  char* next_ = nullptr;
  std::size_t left_ = 0;
};
