// A large file read in parts at once, each part by a thread of its own.

#include "detail/PartedRead.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace contacts::detail {

// With one processor there is nothing to read or parse at the same time.
bool ReadsInParts(const OpenedFile &file)
{
    return S_ISREG(file.st.st_mode) && file.st.st_size > 0
           && static_cast<std::size_t>(file.st.st_size) >= Settings().partedReading.minimumSize
           && (AvailableProcessors() > 1 || Settings().partedReading.minimumSize == 0);
}

bool ParsesAhead()
{
    switch (Settings().partedReading.parseAhead) {
    case PartedReading::ParseAhead::kAlways:
        return true;
    case PartedReading::ParseAhead::kNever:
        return false;
    case PartedReading::ParseAhead::kWhenItPays:
        break;
    }
    return AvailableProcessors() > 2;
}

PartedRead::PartedRead(OpenedFile &file, std::size_t slack, AfterPart afterPart)
    : m_afterPart(std::move(afterPart)), m_fd(file.handle.Get()), m_st(file.st),
      m_size(static_cast<std::size_t>(file.st.st_size)), m_bytes(m_size + slack)
{
    // The slack is never read into: it is ready from the start.
    std::memset(m_bytes.Data() + m_size, 0, slack);
    const std::size_t piece = std::max<std::size_t>(1, Settings().partedReading.piece);
    const unsigned most = Settings().partedReading.mostParts;
    const std::size_t parts = std::min<std::size_t>(most ? most : std::max(2u, AvailableProcessors()), kMostParts);
    m_count = std::clamp<std::size_t>(m_size / piece, 1, parts);
    for (std::size_t i = 0; i < m_count; ++i) {
        m_parts[i].from = m_size / m_count * i;
        m_parts[i].to = i + 1 == m_count ? m_size : m_size / m_count * (i + 1);
    }
    m_readers.reserve(m_count);
    for (std::size_t i = 0; i < m_count; ++i) {
        try {
            m_readers.emplace_back([this, i] { ReadPart(i); });
        } catch (...) {
            // No thread for it: read it now, before anyone waits for it.
            ReadPart(i);
        }
    }
}

PartedRead::~PartedRead()
{
    Stop();
}

void PartedRead::Stop() noexcept
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    for (std::thread &reader : m_readers)
        if (reader.joinable())
            reader.join();
    m_readers.clear();
}

void PartedRead::ReadPart(std::size_t i) noexcept
{
    Part &part = m_parts[i];
    const std::size_t piece = std::max<std::size_t>(1, Settings().partedReading.piece);
    char *const text = m_bytes.Data();
    bool ok = true;
    for (std::size_t pos = part.from; pos < part.to;) {
        const std::size_t length = std::min(piece, part.to - pos);
        const ssize_t n
            = RetryOnInterrupt([&] { return Io().pread(m_fd, text + pos, length, static_cast<off_t>(pos)); });
        const void *nul = n > 0 ? std::memchr(text + pos, '\0', static_cast<std::size_t>(n)) : nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // An error, or the end of a file that has become shorter.
            if (n <= 0)
                part.failed = true;
            else if (nul && part.nul == kNoNul)
                part.nul = static_cast<std::size_t>(static_cast<const char *>(nul) - text);
            if (n > 0)
                part.read += static_cast<std::size_t>(n);
            ok = !part.failed && !m_stopping;
        }
        m_progress.notify_all();
        if (!ok)
            break;
        pos += static_cast<std::size_t>(n);
    }
    if (m_afterPart)
        m_afterPart(*this, i, ok, part.nul);
}

PartedRead::Ready PartedRead::WaitFor(std::size_t end)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Stopped threads read no more: the wait would never end.
    assert(!m_stopping && "WaitFor before Stop");
    for (;;) {
        Ready ready{0, kNoNul};
        bool failed = false;
        for (std::size_t i = 0; i < m_count; ++i) {
            const Part &part = m_parts[i];
            failed = failed || part.failed;
            if (ready.nul == kNoNul)
                ready.nul = part.nul;
            ready.end = part.from + part.read;
            if (part.read < part.to - part.from)
                break;
        }
        if (failed)
            FailRead();
        if (ready.end >= std::min(end, m_size))
            return ready;
        m_progress.wait(lock);
    }
}

Arena PartedRead::Finish()
{
    WaitFor(m_size);
    Stop();
    // A file that another program changed while it was read: it goes on past
    // its size, or its size, change or modification time at the end is not
    // what it was at the start.
    char more;
    const ssize_t n = RetryOnInterrupt([&] { return Io().pread(m_fd, &more, 1, m_st.st_size); });
    struct stat end;
    if (n != 0 || Io().fstat(m_fd, &end) != 0 || !SameVersion(m_st, end))
        FailRead();
    return std::move(m_bytes);
}

} // namespace contacts::detail
