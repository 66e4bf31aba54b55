// Counting allocator for the benchmark program: every operator new and
// every malloc, calloc and realloc of the process is counted, so that a run
// of EXPL can be compared with a run of the same host calls without the
// add-on. The memory itself still comes from the C library.
//
// Under AddressSanitizer the sanitizer owns malloc; nothing is replaced
// then and the counts stay 0 (AllocationsCounted() says so).
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
unsigned long long allocations = 0;
}  // namespace

// the number of allocations made since the program started
unsigned long long AllocationCount() { return allocations; }

#if defined(__SANITIZE_ADDRESS__)

bool AllocationsCounted() { return false; }

#else

bool AllocationsCounted() { return true; }

// The C library's own allocator, under the names it exports beside malloc.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void __libc_free(void *block);

void *malloc(std::size_t size)
{
    ++allocations;
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    ++allocations;
    return __libc_calloc(count, size);
}

void *realloc(void *block, std::size_t size)
{
    ++allocations;
    return __libc_realloc(block, size);
}

void free(void *block) { __libc_free(block); }
}  // extern "C"

namespace {
void *NewBlock(std::size_t size)
{
    // malloc counts it
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
}  // namespace

void *operator new(std::size_t size) { return NewBlock(size); }
void *operator new[](std::size_t size) { return NewBlock(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size ? size : 1); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

#endif
