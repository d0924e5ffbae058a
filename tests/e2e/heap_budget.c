// Preloaded into a program under test: malloc and its kin fail once more than HEAP_BUDGET
// bytes would be live, as on a machine out of memory. The budget and the preload leave the
// environment at start, so that the program's children run without either.
#define _GNU_SOURCE
#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

static size_t budget = SIZE_MAX;
static size_t live;

__attribute__((constructor)) static void takeBudget(void) {
  const char* text = getenv("HEAP_BUDGET");
  if (text != NULL) budget = strtoull(text, NULL, 10);
  unsetenv("HEAP_BUDGET");
  unsetenv("LD_PRELOAD");
}

static int fits(size_t size) { return size <= budget && live <= budget - size; }

// usable sizes on both sides, so that what is freed is what was counted
static void* counted(void* block) {
  if (block != NULL) live += malloc_usable_size(block);
  return block;
}

static void* refused(void) {
  errno = ENOMEM;
  return NULL;
}

void* malloc(size_t size) { return fits(size) ? counted(__libc_malloc(size)) : refused(); }

void free(void* block) {
  if (block != NULL) live -= malloc_usable_size(block);
  __libc_free(block);
}

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return refused();
  return fits(count * size) ? counted(__libc_calloc(count, size)) : refused();
}

void* realloc(void* old, size_t size) {
  if (old == NULL) return malloc(size);
  if (size == 0) {
    free(old);
    return NULL;
  }
  size_t before = malloc_usable_size(old);
  if (size > before && !fits(size - before)) return refused();
  void* block = __libc_realloc(old, size);
  if (block == NULL) return NULL;
  live -= before;
  return counted(block);
}

void* memalign(size_t alignment, size_t size) {
  return fits(size) ? counted(__libc_memalign(alignment, size)) : refused();
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** block, size_t alignment, size_t size) {
  void* made = memalign(alignment, size);
  if (made == NULL) return ENOMEM;
  *block = made;
  return 0;
}

void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }
