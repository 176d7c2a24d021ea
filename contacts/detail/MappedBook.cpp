// Large books mapped under a read lease, and the thread that copies their
// pages when a lease breaks.

#include "detail/MappedBook.h"

#include "detail/MemoryBudget.h"
#include "detail/Settings.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace contacts::detail {

namespace {

// The most books mapped at once; one more is read into memory.
constexpr std::size_t kMostBooks = 64;

enum State : int { kFree, kMaking, kHeld, kCopied, kLost };

struct MappedSlot
{
    // Where the mapping lies and how long it is, slack pages and all: read
    // by the bus error handler, so atomics.
    std::atomic<uintptr_t> begin{0};
    std::atomic<std::size_t> length{0};
    std::atomic<int> state{kFree};
    // The file's own pages, and its descriptor, which holds the lease.
    std::size_t fileLength = 0;
    int fd = -1;
    // Which file it is.
    dev_t device = 0;
    ino_t inode = 0;
};

// Constant-initialised, so that the bus error handler never meets them
// half made. The mutex is taken to take a slot or give it back, and by the
// watching thread while it copies a book.
std::mutex g_mutex;
MappedSlot g_slots[kMostBooks];

std::size_t PageSize()
{
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t RoundUp(std::size_t n, std::size_t page)
{
    return (n + page - 1) / page * page;
}

// Where a book spans a huge page or more, its mapping starts at a multiple
// of one: the system holds a file's pages in blocks of up to 2 MiB, and a
// block whose place in the mapping is so aligned is mapped whole, at once,
// rather than page by page: populating the mapping of a 885 MB book took
// less than half as long so, on one thread.
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// length bytes of room, at a multiple of align (a multiple of the page
// size), or MAP_FAILED.
void *ReserveRoom(std::size_t length, std::size_t align)
{
    const std::size_t extra = align - PageSize();
    void *const room
        = Io().mmap(nullptr, length + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED || extra == 0)
        return room;
    const auto begin = reinterpret_cast<uintptr_t>(room);
    const std::size_t before = RoundUp(begin, align) - begin;
    if (before != 0)
        Io().munmap(room, before);
    if (before != extra)
        Io().munmap(reinterpret_cast<void *>(begin + before + length), extra - before);
    return reinterpret_cast<void *>(begin + before);
}

// In the bus error handler: a fault inside a mapped book loses the book.
bool InMappedBook(const void *address)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (MappedSlot &slot : g_slots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin != 0 && at >= begin && at - begin < slot.length.load(std::memory_order_relaxed)) {
            slot.state.store(kLost);
            return true;
        }
    }
    return false;
}

// With g_mutex held, for a book whose lease is breaking: its pages are
// copied into fresh memory, which then takes the mapping's place, and only
// then does the lease go, and the program that waits for it go on. Pages
// of the file itself, even those already copies of their own, would not
// do: shortening a file takes every page past its new end from every
// mapping of it.
void CopyBook(MappedSlot &slot)
{
    void *const begin = reinterpret_cast<void *>(slot.begin.load());
    bool copied = false;
    void *const copy
        = Io().mmap(nullptr, slot.fileLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy != MAP_FAILED) {
        // A page that cannot be read on the way reads as zeroes and loses
        // the book (see InMappedBook).
        std::memcpy(copy, begin, slot.fileLength);
        copied = Io().mremap(copy, slot.fileLength, begin) != MAP_FAILED;
        if (!copied)
            Io().munmap(copy, slot.fileLength);
    }
    int held = kHeld;
    slot.state.compare_exchange_strong(held, copied ? kCopied : kLost);
    Io().fcntl(slot.fd, F_SETLEASE, F_UNLCK);
}

// Copies the books whose leases are breaking. Every signal looks at all of
// them: the lease signal names one file, but the system sends SIGIO, which
// names none, when its queue of signals is full.
void CopyBreakingBooks()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    for (MappedSlot &slot : g_slots)
        if (slot.state.load() == kHeld && Io().fcntl(slot.fd, F_GETLEASE, 0) != F_RDLCK)
            CopyBook(slot);
}

// The thread that the lease signals go to, started with the first mapped
// book and running as long as the process; 0 when none could be started. A
// process made by fork has none of its parent's threads: it starts its own.
pid_t Watcher()
{
    static std::mutex mutex;
    static pid_t process = 0;
    static pid_t watcher = 0;
    const std::lock_guard<std::mutex> lock(mutex);
    if (process == ProcessId() && watcher != 0)
        return watcher;
    std::promise<pid_t> started;
    std::future<pid_t> id = started.get_future();
    try {
        std::thread([started = std::move(started)]() mutable {
            BlockLeaseSignals();
            started.set_value(ThreadId());
            for (;;)
                if (WaitForLeaseSignal())
                    CopyBreakingBooks();
        }).detach();
    } catch (...) {
        return 0;
    }
    watcher = id.get();
    process = ProcessId();
    return watcher;
}

MappedSlot *SlotOf(const char *data)
{
    for (MappedSlot &slot : g_slots)
        if (slot.begin.load() == reinterpret_cast<uintptr_t>(data) && data)
            return &slot;
    return nullptr;
}

void UnmapBook(char *data, std::size_t) noexcept
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    MappedSlot *slot = SlotOf(data);
    if (!slot)
        return;
    const std::size_t length = slot->length.load();
    slot->begin.store(0);
    Io().fcntl(slot->fd, F_SETLEASE, F_UNLCK);
    Io().munmap(data, length);
    Io().close(slot->fd);
    slot->fd = -1;
    slot->state.store(kFree);
}

} // namespace

Arena MapBook(OpenedFile &file, std::size_t slack)
{
    if (!Settings().mapBooks || !S_ISREG(file.st.st_mode) || file.st.st_size <= 0)
        return Arena();
    const pid_t watcher = Watcher();
    if (watcher == 0)
        return Arena();
    const int fd = file.handle.Get();
    const auto size = static_cast<std::size_t>(file.st.st_size);
    // A mapped book may have to become a copy (when its lease breaks): one
    // that the memory left could not hold is read, and refused, as before.
    if (size > MemoryLeftForReading())
        return Arena();
    const std::size_t fileLength = RoundUp(size, PageSize());
    // The slack lies in the zero bytes past the file's end in its last
    // page, and in pages of zeroes after it.
    const std::size_t length = RoundUp(size + slack, PageSize());

    MappedSlot *slot = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        for (MappedSlot &free : g_slots)
            if (free.state.load() == kFree) {
                slot = &free;
                slot->state.store(kMaking);
                break;
            }
    }
    if (!slot)
        return Arena();
    const auto giveBack = [slot] {
        const std::lock_guard<std::mutex> lock(g_mutex);
        slot->state.store(kFree);
    };

    // Writable, as a load writes a line end after the text (and at a NUL);
    // without a reservation of memory for its pages, which stay the file's.
    void *const region = ReserveRoom(length, size >= kHugePage ? kHugePage : PageSize());
    if (region == MAP_FAILED) {
        giveBack();
        return Arena();
    }
    // The bytes are read by populating the mapping, which the system can
    // do from Linux 5.14: asked with nothing to do.
    if (Io().madvise(region, 0, MADV_POPULATE_READ) != 0
        || Io().mmap(region, fileLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_NORESERVE, fd, 0)
               == MAP_FAILED) {
        Io().munmap(region, length);
        giveBack();
        return Arena();
    }
    slot->fileLength = fileLength;
    slot->fd = fd;
    slot->device = file.st.st_dev;
    slot->inode = file.st.st_ino;
    slot->length.store(length);
    slot->begin.store(reinterpret_cast<uintptr_t>(region), std::memory_order_release);
    CatchBusErrors(InMappedBook);

    // The lease, and the thread its signal goes to. A file that another
    // program has open for writing cannot be leased; one changed before the
    // lease holds is found changed as the load ends (see PartedRead).
    if (Io().fcntl(fd, F_SETSIG, LeaseSignal()) != 0 || Io().setSignalThread(fd, watcher) != 0
        || Io().fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        const std::lock_guard<std::mutex> lock(g_mutex);
        slot->begin.store(0);
        Io().munmap(region, length);
        Io().fcntl(fd, F_SETSIG, 0);
        slot->fd = -1;
        slot->state.store(kFree);
        return Arena();
    }
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        slot->state.store(kHeld);
        // A lease that began to break before the watching thread could know
        // of it is copied here.
        if (Io().fcntl(fd, F_GETLEASE, 0) != F_RDLCK)
            CopyBook(*slot);
    }
    file.handle.Release();
    return Arena(static_cast<char *>(region), size + slack, UnmapBook);
}

bool MapsFile(const std::string &fileName)
{
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        bool any = false;
        for (const MappedSlot &slot : g_slots)
            any = any || slot.state.load() == kHeld;
        if (!any)
            return false;
    }
    struct stat st;
    if (StatPath(fileName, &st) != 0)
        return false;
    const std::lock_guard<std::mutex> lock(g_mutex);
    for (const MappedSlot &slot : g_slots)
        if (slot.state.load() == kHeld && slot.device == st.st_dev && slot.inode == st.st_ino)
            return true;
    return false;
}

void LetGoOfBook(dev_t device, ino_t inode)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    for (MappedSlot &slot : g_slots)
        if (slot.state.load() == kHeld && slot.device == device && slot.inode == inode)
            CopyBook(slot);
}

bool ReadBook(char *data, std::size_t from, std::size_t length)
{
    const std::size_t page = PageSize();
    const auto begin = reinterpret_cast<uintptr_t>(data + from) / page * page;
    const auto end = reinterpret_cast<uintptr_t>(data + from + length);
    return RetryOnInterrupt([&] {
               return Io().madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_READ);
           })
           == 0;
}

BookState StateOfBook(const char *data)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    const MappedSlot *slot = SlotOf(data);
    if (!slot)
        return BookState::kNotMapped;
    switch (slot->state.load()) {
    case kHeld:
        return BookState::kHeld;
    case kCopied:
        return BookState::kCopied;
    default:
        return BookState::kLost;
    }
}

} // namespace contacts::detail
