/*
 * Counts heap, lock and file calls made on a thread while a watch is alive there, by defining
 * those functions in the executable in front of the system's own. A replaced function reports to
 * RealtimeWatch::note, which finds the thread's innermost watch through a thread-local pointer,
 * and then hands the call on to the real implementation. Heap calls go to glibc's internal names,
 * or under a sanitizer are seen through its hooks; lock and file calls go through a table of
 * function pointers that is filled before main. With no watch on the thread, note does nothing and
 * the calls are just forwarded.
 */
#include "helpers/RealtimeWatch.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// Under AddressSanitizer or ThreadSanitizer the sanitizer owns malloc (a replacement here would run
// before the sanitizer's run time is set up and crash before main); the watch counts through the
// sanitizer's allocation hooks instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVEX_WATCH_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang announces its sanitizers through __has_feature. The test is nested in its own #if because
// a preprocessor without __has_feature could not parse a condition that uses it, even behind a
// defined() check.
#define ORVEX_WATCH_SANITIZER_ALLOCATOR 1
#endif
#endif

#if ORVEX_WATCH_SANITIZER_ALLOCATOR
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC's libasan exports the function but GCC ships no allocator_interface.h.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));
#endif
#endif

using orvex::test::RealtimeWatch;
using Kind = RealtimeWatch::Kind;

//==================================================================================================
// The watch. Nothing here may allocate, lock or touch a file: it runs inside malloc, the lock calls and
// the file calls of every thread.

namespace
{
// Constant-initialised and trivially destructible, so reading it never allocates, even inside malloc.
thread_local RealtimeWatch* activeWatch = nullptr;
} // namespace

/** Runs once for every counted call on a watched thread: a place for a gdb breakpoint. */
extern "C" __attribute__ ((noinline)) void orvexRealtimeWatchOffence (const char* call)
{
    asm volatile("" : : "r"(call) : "memory"); // keeps the call, and the argument, in optimised builds
}

namespace orvex::test
{
// The previous watch is remembered so that watches can nest on a thread. While the inner one lives
// it alone receives the counts; they are not added to the outer one afterwards.
RealtimeWatch::RealtimeWatch() noexcept
    : outer (activeWatch)
{
    // From here on, calls of this thread are counted. The pointer is thread-local, so other
    // threads stay unwatched unless they make a watch themselves.
    activeWatch = this;
}

// Must run on the constructing thread and in reverse order of construction, as scoped locals do.
// Otherwise activeWatch would be set to a watch that is not the enclosing one, or is already gone.
RealtimeWatch::~RealtimeWatch()
{
    activeWatch = outer;
}

// Keeps the call pointer itself rather than a copy of the text, since copying could allocate.
// Callers therefore pass string literals, which outlive the watch.
void RealtimeWatch::note (Kind kind, const char* call) noexcept
{
    auto* watch = activeWatch;

    if (watch == nullptr)
        return;

    // The enumerator's value is the index into counts and firstCalls, and into the names table in
    // describe.
    const auto index = (int) kind;

    // The post-increment tests the count before this call, so the name is stored for the first
    // call of a kind and later ones leave it alone.
    if (watch->counts[index]++ == 0)
        watch->firstCalls[index] = call;

    // Kept across all kinds: if a lock comes first and a malloc second, firstOffence stays the
    // lock while each kind still has its own first call.
    if (watch->firstOffence == nullptr)
        watch->firstOffence = call;

    // Comes last, so a debugger stopped in there finds the counters already updated for this call.
    orvexRealtimeWatchOffence (call);
}

// Safe to call while the watch is active in the sense that the text shows the state on entry. The
// allocations made for the text are still added to the live counters, so a second call can report
// more than the first.
std::string RealtimeWatch::describe() const
{
    // A copy first: building the text allocates, and this watch may still be counting.
    const auto first = firstOffence;
    long long snapshot[kinds];
    const char* snapshotFirst[kinds];

    for (int i = 0; i < kinds; ++i)
    {
        snapshot[i] = counts[i];
        snapshotFirst[i] = firstCalls[i];
    }

    // Tests the saved copy. A null first offence means that note has not counted anything for this
    // watch.
    if (first == nullptr)
        return "clean";

    // Rows follow the numeric order of Kind, and the columns are singular and plural. A new or
    // moved enumerator needs its row here, or counts appear under the wrong name.
    static constexpr const char* names[kinds][2] = {
        { "allocation", "allocations" }, { "deallocation", "deallocations" }, { "lock", "locks" }, { "file call", "file calls" }
    };
    std::string text = "first offending call: ";
    text += first;

    for (int i = 0; i < kinds; ++i)
    {
        if (snapshot[i] == 0)
            continue;

        // One malloc followed by two pthread_mutex_lock calls gives "first offending call: malloc;
        // 1 allocation (first malloc); 2 locks (first pthread_mutex_lock)". The column index is 0
        // for exactly one call and 1 for more.
        text += "; " + std::to_string (snapshot[i]) + " " + names[i][snapshot[i] == 1 ? 0 : 1] + " (first " + snapshotFirst[i] + ")";
    }

    return text;
}
} // namespace orvex::test

//==================================================================================================
// Allocation.

#if ORVEX_WATCH_SANITIZER_ALLOCATOR

namespace
{
// The sanitizer's allocator serves operator new as well as malloc and runs these hooks for both, so
// nothing is replaced here (which also keeps its new/delete mismatch checks).
void onSanitizerMalloc (const volatile void*, std::size_t)
{
    // The hook is not told which function asked for the memory, so the label is a general one
    // instead of "malloc" or "operator new".
    RealtimeWatch::note (Kind::allocation, "heap allocation");
}

void onSanitizerFree (const volatile void* memory)
{
    // Releasing null gives nothing back to the heap and does not count, the same rule as in the
    // replacements of the other branch.
    if (memory != nullptr)
        RealtimeWatch::note (Kind::deallocation, "heap release");
}

// Priority 101 is the earliest that is not reserved for the implementation, so the hooks are in
// place before constructors of ordinary priority run.
__attribute__ ((constructor (101))) void installSanitizerHooks()
{
    // The install function returns 0 when it could not register the pair.
    if (__sanitizer_install_malloc_and_free_hooks (onSanitizerMalloc, onSanitizerFree) == 0)
        std::abort(); // without the hooks every allocation check would pass unseen
}
} // namespace

#else

// glibc's allocator under its own names: the replacements below count and forward to these.
extern "C"
{
    // Calling these directly avoids both endless recursion into the replacements and a dlsym
    // lookup, which might itself allocate.
    void* __libc_malloc (std::size_t size) noexcept;
    void* __libc_calloc (std::size_t count, std::size_t size) noexcept;
    void* __libc_realloc (void* memory, std::size_t size) noexcept;
    void __libc_free (void* memory) noexcept;
    void* __libc_memalign (std::size_t alignment, std::size_t size) noexcept;
    void* __libc_valloc (std::size_t size) noexcept;
    void* __libc_pvalloc (std::size_t size) noexcept;
}

namespace
{
bool isPowerOfTwo (std::size_t n) noexcept
{
    // Clearing the lowest set bit leaves zero only for a single-bit value: 8 & 7 is 0, while 12 &
    // 11 is 8. Zero has to be excluded separately, since it would pass the bit test.
    return n != 0 && (n & (n - 1)) == 0;
}

// Makes one attempt without counting it and returns null on failure; allocate does the counting
// and the retries.
void* tryAllocate (std::size_t size, std::size_t alignment) noexcept
{
    // operator new must return a non-null pointer even for zero bytes, and a null from here would
    // be taken for exhausted memory.
    if (size == 0)
        size = 1;

    // malloc already aligns for std::max_align_t, so only stricter requests need the memalign
    // path.
    if (alignment <= alignof (std::max_align_t))
        return __libc_malloc (size);

    return __libc_memalign (alignment, size);
}

void* allocate (std::size_t size, std::size_t alignment)
{
    // Counted once before the loop, so retries after a new-handler do not add to the count. The
    // memory then comes from __libc_malloc or __libc_memalign, so the same request is not counted
    // again as a malloc.
    RealtimeWatch::note (Kind::allocation, "operator new");

    for (;;)
    {
        if (void* memory = tryAllocate (size, alignment))
            return memory;

        // Fetched anew on each round because a handler may install another one or remove itself.
        // Without a handler the failure ends in bad_alloc.
        auto handler = std::get_new_handler();

        if (handler == nullptr)
            throw std::bad_alloc();

        // A handler may free some memory and return, which leads to another attempt, or leave by
        // throwing or ending the process.
        handler();
    }
}

void* allocateNoThrow (std::size_t size, std::size_t alignment) noexcept
{
    // Going through allocate keeps the new-handler protocol for the nothrow forms too. The catch
    // takes any exception, as a handler may throw and nothing may leave a noexcept function.
    try
    {
        return allocate (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void release (void* memory) noexcept
{
    if (memory == nullptr)
        return;

    RealtimeWatch::note (Kind::deallocation, "operator delete");
    // __libc_free accepts blocks from both __libc_malloc and __libc_memalign, which is why the
    // delete operators can ignore the size and alignment they are given.
    __libc_free (memory);
}

// Alignment for the operators without an align_val_t; it sends tryAllocate down the malloc path.
constexpr std::size_t plain = alignof (std::max_align_t);
} // namespace

// clang-format off
void* operator new (std::size_t size) { return allocate (size, plain); }
void* operator new[] (std::size_t size) { return allocate (size, plain); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size, plain); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size, plain); }
void* operator new (std::size_t size, std::align_val_t a) { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocate (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateNoThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateNoThrow (size, (std::size_t) a); }

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
// clang-format on

// The C allocation functions, which juce::HeapBlock (and so juce::AudioBuffer) and C libraries use.
// Defined in the executable, they replace glibc's for every caller, glibc's own included.
extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        RealtimeWatch::note (Kind::allocation, "malloc");
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        RealtimeWatch::note (Kind::allocation, "calloc");
        return __libc_calloc (count, size);
    }

    // A call counts by what it asks for: realloc (p, 100) is an allocation and a deallocation,
    // even if the block could grow in place; realloc (nullptr, 100) is an allocation alone;
    // realloc (p, 0), which glibc treats as a free, is a deallocation alone.
    void* realloc (void* memory, std::size_t size) noexcept
    {
        if (size != 0 || memory == nullptr)
            RealtimeWatch::note (Kind::allocation, "realloc");

        if (memory != nullptr)
            RealtimeWatch::note (Kind::deallocation, "realloc");

        return __libc_realloc (memory, size);
    }

    void* reallocarray (void* memory, std::size_t count, std::size_t size) noexcept
    {
        std::size_t bytes = 0;

        // A product that does not fit in size_t fails with ENOMEM before anything is counted, and
        // the old block stays valid. Without the test the wrapped product would yield a block that
        // is too small.
        if (__builtin_mul_overflow (count, size, &bytes))
        {
            errno = ENOMEM;
            return nullptr;
        }

        // Goes to the realloc above, which does the counting, so the call is recorded under the
        // name "realloc".
        return realloc (memory, bytes);
    }

    void free (void* memory) noexcept
    {
        if (memory != nullptr)
            RealtimeWatch::note (Kind::deallocation, "free");

        __libc_free (memory);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        RealtimeWatch::note (Kind::allocation, "memalign");
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        RealtimeWatch::note (Kind::allocation, "aligned_alloc");

        // A refused alignment returns null with EINVAL, yet the call has been counted, since the
        // attempt itself is what the watch records.
        if (!isPowerOfTwo (alignment))
        {
            errno = EINVAL;
            return nullptr;
        }

        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** memory, std::size_t alignment, std::size_t size) noexcept
    {
        RealtimeWatch::note (Kind::allocation, "posix_memalign");

        // The alignment must also be a multiple of the pointer size: with 8-byte pointers, 4 is a
        // power of two but is refused. Errors are the return value here, and *memory is left
        // untouched.
        if (!isPowerOfTwo (alignment) || alignment % sizeof (void*) != 0)
            return EINVAL;

        void* result = __libc_memalign (alignment, size);

        if (result == nullptr)
            return ENOMEM;

        *memory = result;
        return 0;
    }

    void* valloc (std::size_t size) noexcept
    {
        RealtimeWatch::note (Kind::allocation, "valloc");
        return __libc_valloc (size);
    }

    void* pvalloc (std::size_t size) noexcept
    {
        RealtimeWatch::note (Kind::allocation, "pvalloc");
        return __libc_pvalloc (size);
    }
}

#endif

//==================================================================================================
// Locks and files: each function below is defined in the executable, so it is found before glibc's (and
// before a sanitizer's interceptor); it counts and calls the next definition. The next definitions are
// looked up once, before main, because dlsym itself may allocate or lock the first time it runs.

namespace
{
// Returns the real function behind a wrapper, looking it up with RTLD_NEXT if the slot is still
// empty. Two threads that meet an empty slot both find the same address, so the double store does
// no harm. Aborts if there is no next definition, as the call could not be forwarded.
template <typename Function>
Function nextDefinition (Function& slot, const char* name) noexcept
{
    auto function = __atomic_load_n (&slot, __ATOMIC_ACQUIRE);

    if (function == nullptr)
    {
        // Only before the start-up lookup below has run (a shared library's initialiser may get here).
        function = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));

        if (function == nullptr)
            std::abort();

        __atomic_store_n (&slot, function, __ATOMIC_RELEASE);
    }

    return function;
}

bool needsMode (int flags) noexcept
{
    // O_TMPFILE shares a bit with O_DIRECTORY, so all its bits must be present; a plain non-zero
    // test would read a mode argument that a directory open never passed.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}
} // namespace

// clang-format off
#define ORVEX_WATCHED_CALLS(X) \
    X (pthread_mutex_lock) X (pthread_mutex_trylock) X (pthread_mutex_timedlock) X (pthread_mutex_clocklock) \
    X (pthread_rwlock_rdlock) X (pthread_rwlock_wrlock) X (pthread_rwlock_tryrdlock) X (pthread_rwlock_trywrlock) \
    X (pthread_rwlock_timedrdlock) X (pthread_rwlock_timedwrlock) X (pthread_rwlock_clockrdlock) X (pthread_rwlock_clockwrlock) \
    X (pthread_spin_lock) X (sem_wait) X (sem_timedwait) X (sem_clockwait) \
    X (pthread_cond_wait) X (pthread_cond_timedwait) X (pthread_cond_clockwait) \
    X (open) X (open64) X (openat) X (openat64) X (creat) X (creat64) X (fopen) X (fopen64) X (freopen) \
    X (write) X (pwrite) X (pwrite64) X (writev) X (fwrite) X (fputs) X (vfprintf) \
    X (stat) X (stat64) X (lstat) X (lstat64) X (access) X (mkdir) X (unlink) X (rename)
// clang-format on

namespace
{
// Takes each slot's type from the system header's declaration. The null initialiser is a constant,
// so a slot is valid to read before any constructor has run.
#define ORVEX_NEXT_SLOT(name) decltype (&::name) next_##name = nullptr;
ORVEX_WATCHED_CALLS (ORVEX_NEXT_SLOT)
#undef ORVEX_NEXT_SLOT

__attribute__ ((constructor (101))) void findNextDefinitions()
{
#define ORVEX_FIND_NEXT(name) nextDefinition (next_##name, #name);
    // The same list declares the slots and fills them, so a new wrapper that uses ORVEX_FORWARD
    // needs its name added there.
    ORVEX_WATCHED_CALLS (ORVEX_FIND_NEXT)
#undef ORVEX_FIND_NEXT
}
} // namespace

// Counts a call of `name` of the given kind and forwards the arguments to the next definition.
#define ORVEX_FORWARD(kind, name, ...)                                                                                                     \
    RealtimeWatch::note (Kind::kind, #name);                                                                                               \
    return nextDefinition (next_##name, #name) (__VA_ARGS__)

// Reads the mode argument of open and openat, which exists only when the flags create a file.
#define ORVEX_READ_MODE(flags)                                                                                                             \
    mode_t mode = 0;                                                                                                                       \
    if (needsMode (flags))                                                                                                                 \
    {                                                                                                                                      \
        va_list arguments;                                                                                                                 \
        va_start (arguments, flags);                                                                                                       \
        mode = static_cast<mode_t> (va_arg (arguments, int));                                                                              \
        va_end (arguments);                                                                                                                \
    }

// C linkage gives the wrappers the symbol names that callers are linked against, and signatures
// and noexcept must agree with the system headers. Counting comes before forwarding, so calls that
// block, time out or fail are included.
extern "C"
{
    // clang-format off
    int pthread_mutex_lock (pthread_mutex_t* m) noexcept { ORVEX_FORWARD (lock, pthread_mutex_lock, m); }
    // A try counts as a lock whether or not it gets the mutex.
    int pthread_mutex_trylock (pthread_mutex_t* m) noexcept { ORVEX_FORWARD (lock, pthread_mutex_trylock, m); }
    int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t) noexcept { ORVEX_FORWARD (lock, pthread_mutex_timedlock, m, t); }
    int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t c, const timespec* t) noexcept { ORVEX_FORWARD (lock, pthread_mutex_clocklock, m, c, t); }
    int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept { ORVEX_FORWARD (lock, pthread_rwlock_rdlock, l); }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept { ORVEX_FORWARD (lock, pthread_rwlock_wrlock, l); }
    int pthread_rwlock_tryrdlock (pthread_rwlock_t* l) noexcept { ORVEX_FORWARD (lock, pthread_rwlock_tryrdlock, l); }
    int pthread_rwlock_trywrlock (pthread_rwlock_t* l) noexcept { ORVEX_FORWARD (lock, pthread_rwlock_trywrlock, l); }
    int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const timespec* t) noexcept { ORVEX_FORWARD (lock, pthread_rwlock_timedrdlock, l, t); }
    int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const timespec* t) noexcept { ORVEX_FORWARD (lock, pthread_rwlock_timedwrlock, l, t); }
    int pthread_rwlock_clockrdlock (pthread_rwlock_t* l, clockid_t c, const timespec* t) noexcept { ORVEX_FORWARD (lock, pthread_rwlock_clockrdlock, l, c, t); }
    int pthread_rwlock_clockwrlock (pthread_rwlock_t* l, clockid_t c, const timespec* t) noexcept { ORVEX_FORWARD (lock, pthread_rwlock_clockwrlock, l, c, t); }
    int pthread_spin_lock (pthread_spinlock_t* l) noexcept { ORVEX_FORWARD (lock, pthread_spin_lock, l); }
    // Semaphore waits share the lock kind, since they too can put the thread to sleep.
    int sem_wait (sem_t* s) { ORVEX_FORWARD (lock, sem_wait, s); }
    int sem_timedwait (sem_t* s, const timespec* t) { ORVEX_FORWARD (lock, sem_timedwait, s, t); }
    int sem_clockwait (sem_t* s, clockid_t c, const timespec* t) { ORVEX_FORWARD (lock, sem_clockwait, s, c, t); }
    // Waiting on a condition variable counts as a lock: it sleeps, and takes the mutex again
    // before returning.
    int pthread_cond_wait (pthread_cond_t* v, pthread_mutex_t* m) { ORVEX_FORWARD (lock, pthread_cond_wait, v, m); }
    int pthread_cond_timedwait (pthread_cond_t* v, pthread_mutex_t* m, const timespec* t) { ORVEX_FORWARD (lock, pthread_cond_timedwait, v, m, t); }
    int pthread_cond_clockwait (pthread_cond_t* v, pthread_mutex_t* m, clockid_t c, const timespec* t) { ORVEX_FORWARD (lock, pthread_cond_clockwait, v, m, c, t); }

    // The mode is passed on in every case; it is 0 when the flags create nothing, and the next
    // definition then has no use for it.
    int open (const char* path, int flags, ...) { ORVEX_READ_MODE (flags) ORVEX_FORWARD (fileCall, open, path, flags, mode); }
    int open64 (const char* path, int flags, ...) { ORVEX_READ_MODE (flags) ORVEX_FORWARD (fileCall, open64, path, flags, mode); }
    // The va_list starts after flags, the last named parameter, so the extra folder argument makes
    // no difference to the macro.
    int openat (int folder, const char* path, int flags, ...) { ORVEX_READ_MODE (flags) ORVEX_FORWARD (fileCall, openat, folder, path, flags, mode); }
    int openat64 (int folder, const char* path, int flags, ...) { ORVEX_READ_MODE (flags) ORVEX_FORWARD (fileCall, openat64, folder, path, flags, mode); }
    int creat (const char* path, mode_t mode) { ORVEX_FORWARD (fileCall, creat, path, mode); }
    int creat64 (const char* path, mode_t mode) { ORVEX_FORWARD (fileCall, creat64, path, mode); }
    FILE* fopen (const char* path, const char* how) { ORVEX_FORWARD (fileCall, fopen, path, how); }
    FILE* fopen64 (const char* path, const char* how) { ORVEX_FORWARD (fileCall, fopen64, path, how); }
    FILE* freopen (const char* path, const char* how, FILE* f) { ORVEX_FORWARD (fileCall, freopen, path, how, f); }

    // Counts as a file call whatever the descriptor refers to, a pipe or terminal included.
    ssize_t write (int fd, const void* data, size_t size) { ORVEX_FORWARD (fileCall, write, fd, data, size); }
    ssize_t pwrite (int fd, const void* data, size_t size, off_t at) { ORVEX_FORWARD (fileCall, pwrite, fd, data, size, at); }
    ssize_t pwrite64 (int fd, const void* data, size_t size, off64_t at) { ORVEX_FORWARD (fileCall, pwrite64, fd, data, size, at); }
    ssize_t writev (int fd, const iovec* parts, int count) { ORVEX_FORWARD (fileCall, writev, fd, parts, count); }
    // Counted per call, even when the data only reaches the stream's buffer.
    size_t fwrite (const void* data, size_t size, size_t count, FILE* f) { ORVEX_FORWARD (fileCall, fwrite, data, size, count, f); }
    int fputs (const char* text, FILE* f) { ORVEX_FORWARD (fileCall, fputs, text, f); }
    int vfprintf (FILE* f, const char* format, va_list arguments) { ORVEX_FORWARD (fileCall, vfprintf, f, format, arguments); }

    // The parameter is written "struct stat" because the function of the same name hides the type.
    int stat (const char* path, struct stat* result) noexcept { ORVEX_FORWARD (fileCall, stat, path, result); }
    int stat64 (const char* path, struct stat64* result) noexcept { ORVEX_FORWARD (fileCall, stat64, path, result); }
    int lstat (const char* path, struct stat* result) noexcept { ORVEX_FORWARD (fileCall, lstat, path, result); }
    int lstat64 (const char* path, struct stat64* result) noexcept { ORVEX_FORWARD (fileCall, lstat64, path, result); }
    int access (const char* path, int how) noexcept { ORVEX_FORWARD (fileCall, access, path, how); }
    int mkdir (const char* path, mode_t mode) noexcept { ORVEX_FORWARD (fileCall, mkdir, path, mode); }
    int unlink (const char* path) noexcept { ORVEX_FORWARD (fileCall, unlink, path); }
    int rename (const char* from, const char* to) noexcept { ORVEX_FORWARD (fileCall, rename, from, to); }
    // clang-format on

    int fprintf (FILE* f, const char* format, ...)
    {
        // Variable arguments cannot be passed through ORVEX_FORWARD, so this wrapper does its
        // steps by hand. It calls the next vfprintf directly rather than the wrapper above, so
        // that one fprintf is counted once and under its own name.
        RealtimeWatch::note (Kind::fileCall, "fprintf");
        va_list arguments;
        va_start (arguments, format);
        // The result is held in a variable because va_end has to run before the return.
        const int result = nextDefinition (next_vfprintf, "vfprintf") (f, format, arguments);
        va_end (arguments);
        return result;
    }
}
