/*
 * Defines the heapRefused flag and the replacement global operator new and delete for the test
 * program that links this file.
 */
#include "unit/support/refusing_heap.h"

#include <cstdlib>
#include <new>

std::atomic<bool> heapRefused{false};

// Loops as the library's operator new does: a refused or failed allocation calls the new-handler
// and retries, or throws bad_alloc when no handler is set. A size of 0 still gets a block.
void* operator new(std::size_t size) {
  for (;;) {
    if (!heapRefused.load(std::memory_order_relaxed)) {
      if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
