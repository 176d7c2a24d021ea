#pragma once

// Reading a large regular file in parts at once, each part by a thread of
// its own, for a parser that follows from the start.

#include "detail/Settings.h"
#include "detail/FileSystem.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace contacts::detail {

// Whether a file is read in parts.
bool ReadsInParts(const OpenedFile &file);
// Whether the parts of a file read in parts are parsed ahead by their
// threads.
bool ParsesAhead();

// A regular file being read in parts at once into bytes that stay where they
// are, for a reader that uses the bytes as they come.
class PartedRead
{
public:
    // One part a processor, up to this many: each part's thread takes its
    // own share of the fresh memory the bytes need, and of the parsing (a
    // 10M-row round trip 1.3 x as quick on 15 processors as in 4 parts,
    // bench/mechanisms.py).
    static constexpr unsigned kMostParts = 16;
    static constexpr std::size_t kNoNul = std::size_t(-1);

    // What a part's thread does once its part is read (ok) or could not be
    // (not ok), given the part's first NUL or kNoNul. It
    // runs during the constructor as well, for a part that no thread could
    // be started for.
    using AfterPart = std::function<void(PartedRead &read, std::size_t part, bool ok, std::size_t nul)>;

    // Starts reading the whole file, followed by slack zero bytes, into
    // memory of its own.
    PartedRead(OpenedFile &file, std::size_t slack, AfterPart afterPart = nullptr);
    PartedRead(const PartedRead &) = delete;
    PartedRead &operator=(const PartedRead &) = delete;
    // Stops the reading threads.
    ~PartedRead();

    char *Text() { return m_bytes.Data(); }
    std::size_t Size() const { return m_size; }
    std::size_t PartCount() const { return m_count; }
    // Where part i starts and ends.
    std::size_t PartFrom(std::size_t i) const { return m_parts[i].from; }
    std::size_t PartTo(std::size_t i) const { return m_parts[i].to; }

    struct Ready
    {
        // The text is read from its start to here.
        std::size_t end;
        // Its first NUL before end, or kNoNul.
        std::size_t nul;
    };
    // Waits until the text is read from its start to end, or to its own end.
    // Throws ContactsError ("Stream read error") when a part failed.
    Ready WaitFor(std::size_t end);
    // Waits for the whole text and hands it over; a file that another
    // program changed while it was read is "Stream read error".
    Arena Finish();

private:
    struct Part
    {
        std::size_t from = 0;
        std::size_t to = 0;
        // Guarded by m_mutex: how much of the part is read, where its first
        // NUL lies, whether reading it failed.
        std::size_t read = 0;
        std::size_t nul = kNoNul;
        bool failed = false;
    };
    void ReadPart(std::size_t i) noexcept;
    void Stop() noexcept;

    AfterPart m_afterPart;

    int m_fd;
    struct stat m_st;
    std::size_t m_size;
    Arena m_bytes;
    Part m_parts[kMostParts];
    std::size_t m_count = 0;
    std::mutex m_mutex;
    std::condition_variable m_progress;
    bool m_stopping = false;
    std::vector<std::thread> m_readers;
};

} // namespace contacts::detail
