// Opening for a load, the whole-file read, whole writes, folder flushes.

#include "detail/FileSystem.h"

#include "detail/MemoryBudget.h"
#include "detail/Settings.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace contacts::detail {

namespace {

// The most pieces one gathered write takes (IOV_MAX on Linux).
constexpr std::size_t kMaxPieces = 1024;
// The most bytes one write hands over where large blocks of memory do not
// pay. The system fills a write's room in its page cache with blocks as
// large as the write allows, and on a virtual machine that reports its free
// memory to its host, large free blocks are the ones the host has taken
// back: writing a 2.7 GB book into a new file took 6.3-11.4 s in writes of
// 1 MiB to 1 GiB, 1.3-1.6 s in writes of 64 KiB (2.8-3.8 s of 256 KiB, 1.9-
// 2.4 s of 16 KiB), after an idle gap and back to back alike; cp took
// 0.8-1.3 s for the same.
constexpr std::size_t kSmallWrite = std::size_t(64) << 10;

// The bytes between two hand-overs to the disk while a file is written, and
// the least a write must have for a thread of its own to do them.
constexpr std::size_t kWriteBackStep = std::size_t(8) << 20;
constexpr std::size_t kLeastWriteBehind = 4 * kWriteBackStep;

// Hands the bytes a file's writes have put in the page cache on to its disk,
// from a thread of its own, while further bytes are written: the flush after
// the last write then waits for the last step only, where it would wait for
// the whole file. Kept for it: round trips of 1M and 10M rows 1.2 x as
// quick with it (bench/mechanisms.py), and a writing thread that handed the
// steps over itself would wait while the disk's queue is full.
class WriteBehind
{
public:
    // For the bytes of fd from offset start on.
    WriteBehind(int fd, off_t start) noexcept : m_fd(fd), m_start(start)
    {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (...) {
            // Without a thread, the flush after does it all.
        }
    }
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;
    ~WriteBehind()
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }

    // The first written bytes from start on are in the page cache.
    void Written(std::size_t written)
    {
        if (!m_thread.joinable() || written - m_told < kWriteBackStep)
            return;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_written = written;
        }
        m_changed.notify_one();
        m_told = written;
    }

private:
    void Run()
    {
        std::size_t handed = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_finished || m_written != handed; });
            // What is left is the flush's, which follows at once.
            if (m_finished)
                return;
            const std::size_t upTo = m_written;
            lock.unlock();
            // A write that fails on the disk fails the flush too, which
            // waits for these bytes as well.
            Io().startWriteBack(m_fd, m_start + static_cast<off_t>(handed), static_cast<off_t>(upTo - handed));
            handed = upTo;
            lock.lock();
        }
    }

    const int m_fd;
    const off_t m_start;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_written = 0;
    bool m_finished = false;
    // What the writing thread told last.
    std::size_t m_told = 0;
    std::thread m_thread;
};

} // namespace

// Makes reads and writes on fd wait for their bytes again.
void SetBlocking(int fd)
{
    const int flags = Io().fcntl(fd, F_GETFL, 0);
    if (flags >= 0 && (flags & O_NONBLOCK))
        Io().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool FlushFolder(const std::string &folder, int file)
{
    FileHandle dir(Io().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (dir.Get() < 0)
        return file >= 0 && Io().syncfs(file) == 0;
    return Io().fsync(dir.Get()) == 0;
}

// Writes the pieces in order: gathered writes of up to kMaxPieces of them,
// which is all a file needs unless many of its lines were edited or written
// otherwise than a save writes them; where large blocks of memory do not
// pay (see HugePagesPay), of up to kSmallWrite bytes each, and where the
// bytes are handed on to the disk as they go, of up to a step of that.
std::vector<iovec> PiecesOf(const std::vector<iovec> &pieces, std::size_t from, std::size_t to)
{
    std::vector<iovec> part;
    std::size_t at = 0;
    for (const iovec &piece : pieces) {
        const std::size_t begin = std::max(from, at);
        const std::size_t end = std::min(to, at + piece.iov_len);
        if (begin < end)
            part.push_back(iovec{static_cast<char *>(piece.iov_base) + (begin - at), end - begin});
        at += piece.iov_len;
    }
    return part;
}

bool WriteAll(int fd, std::vector<iovec> pieces, WriteBack writeBack, std::size_t *written)
{
    if (written)
        *written = 0;
    std::optional<WriteBehind> behind;
    if (writeBack == WriteBack::kAsItGoes && Settings().writeBehind) {
        std::size_t total = 0;
        for (const iovec &piece : pieces)
            total += piece.iov_len;
        const off_t start = total >= kLeastWriteBehind ? Io().lseek(fd, 0, SEEK_CUR) : -1;
        if (start >= 0)
            behind.emplace(fd, start);
    }
    const std::size_t most = std::min(HugePagesPay() ? SIZE_MAX : kSmallWrite, behind ? kWriteBackStep : SIZE_MAX);
    std::size_t done = 0;
    std::size_t i = 0;
    while (i < pieces.size()) {
        // The pieces of this write, the last one cut at `most` bytes.
        std::size_t count = 0;
        std::size_t bytes = 0;
        std::size_t cut = 0;
        while (i + count < pieces.size() && count < kMaxPieces && bytes < most) {
            const std::size_t length = pieces[i + count].iov_len;
            if (length > most - bytes) {
                cut = length - (most - bytes);
                pieces[i + count].iov_len -= cut;
            }
            bytes += pieces[i + count].iov_len;
            ++count;
        }
        const ssize_t n
            = RetryOnInterrupt([&] { return Io().writev(fd, pieces.data() + i, static_cast<int>(count)); });
        if (cut != 0)
            pieces[i + count - 1].iov_len += cut;
        if (n <= 0)
            return false;
        auto took = static_cast<std::size_t>(n);
        done += took;
        if (written)
            *written = done;
        if (behind)
            behind->Written(done);
        while (i < pieces.size() && took >= pieces[i].iov_len) {
            took -= pieces[i].iov_len;
            ++i;
        }
        if (took != 0) {
            pieces[i].iov_base = static_cast<char *>(pieces[i].iov_base) + took;
            pieces[i].iov_len -= took;
        }
    }
    return true;
}

OpenedFile OpenForReading(const std::string &fileName, const std::string &fullName)
{
    OpenedFile file{FileHandle(Io().open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0)), {}};
    if (file.handle.Get() < 0)
        FailOpen(fullName, errno);
    if (Io().fstat(file.handle.Get(), &file.st) != 0)
        FailOpen(fullName, errno);
    if (S_ISDIR(file.st.st_mode))
        FailOpen(fullName, EISDIR);
    if (Io().flock(file.handle.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        FailOpen(fullName, EWOULDBLOCK);
    // Opened without waiting, so that opening a pipe cannot hang the window;
    // read as a stream, waiting for every byte to its end. A FIFO that no
    // program writes yet is waited for, as a plain open would: until one
    // connects and writes, or connects and closes.
    if (S_ISFIFO(file.st.st_mode)) {
        pollfd ready{file.handle.Get(), POLLIN, 0};
        RetryOnInterrupt([&] { return Io().poll(&ready, 1, -1); });
    }
    if (!S_ISREG(file.st.st_mode))
        SetBlocking(file.handle.Get());
    return file;
}

bool SameVersion(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
           && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

FileBytes ReadWholeFile(OpenedFile &opened, std::size_t slack)
{
    FileHandle &file = opened.handle;
    const struct stat &st = opened.st;
    // One more byte than the file says, so the read that finds its end needs
    // no room of its own; the scanners' slack lies beyond the capacity.
    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    Arena bytes(capacity + slack);
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            // The file is longer than it said (or did not say): make room,
            // as long as the memory is there.
            if (capacity > MemoryLeftForReading() / 2)
                throw std::bad_alloc();
            Arena larger(2 * capacity + slack);
            std::memcpy(larger.Data(), bytes.Data(), size);
            bytes = std::move(larger);
            capacity *= 2;
        }
        const ssize_t n = RetryOnInterrupt([&] { return Io().read(file.Get(), bytes.Data() + size, capacity - size); });
        if (n < 0)
            FailRead();
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    if (S_ISREG(st.st_mode)) {
        // A file that another program changed while it was read: its size,
        // change or modification time at the end is not what it was at the
        // start, or its bytes ended early.
        struct stat end;
        if (Io().fstat(file.Get(), &end) != 0 || !SameVersion(st, end)
            || (st.st_size > 0 && size != static_cast<std::size_t>(st.st_size)))
            FailRead();
    }
    file.Close();
    std::memset(bytes.Data() + size, 0, slack);
    return FileBytes{std::move(bytes), size};
}

} // namespace contacts::detail
