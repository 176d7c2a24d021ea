#pragma once

#include "detail/PartedRead.h"
#include "detail/SaveTarget.h"
#include "TempDir.h"
#include "detail/InstructionSet.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// Guards for the contact library's test seams: each puts the seam back as it
// found it when it goes out of scope, so that a failing assertion never
// leaves a patched seam behind for the tests that follow.

// Replaces some of the file system calls: patch changes the calls it names.
class ScopedFileIo
{
public:
    template <class Patch>
    explicit ScopedFileIo(Patch &&patch) : m_saved(contacts::detail::Io())
    {
        std::forward<Patch>(patch)(contacts::detail::Io());
    }
    ScopedFileIo(const ScopedFileIo &) = delete;
    ScopedFileIo &operator=(const ScopedFileIo &) = delete;
    ~ScopedFileIo() { contacts::detail::Io() = m_saved; }

private:
    contacts::detail::FileIo m_saved;
};

// Gives a setting of the library another value, and the old one back when
// it goes out of scope.
template <class T>
class ScopedValue
{
public:
    ScopedValue(T &setting, T value) : m_setting(setting), m_saved(setting) { setting = value; }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;
    ~ScopedValue() { m_setting = m_saved; }

private:
    T &m_setting;
    T m_saved;
};

// Keeps the journals of rewrites in place in a folder of the test's own,
// which belongs to owner (the user who saves), instead of that user's home.
class ScopedJournalFolder
{
public:
    explicit ScopedJournalFolder(uid_t owner = ::geteuid())
        : m_setting(contacts::detail::JournalFolderSetting(), m_folder.Path())
    {
        if (owner != ::geteuid() && ::chown(m_folder.Path().c_str(), owner, static_cast<gid_t>(-1)) != 0)
            throw std::runtime_error("cannot give the journal folder away");
    }
    const std::string &Path() const { return m_folder.Path(); }

private:
    TempDir m_folder;
    ScopedValue<std::string> m_setting;
};

// Reads files from minimumSize bytes on in parts, in pieces of piece bytes,
// each part parsed ahead by its thread (or as given) whatever the processors.
class ScopedPartedReading : ScopedValue<contacts::detail::PartedReading>
{
public:
    using ParseAhead = contacts::detail::PartedReading::ParseAhead;
    ScopedPartedReading(std::size_t minimumSize, std::size_t piece, ParseAhead ahead = ParseAhead::kAlways)
        : ScopedValue(contacts::detail::PartedReadingLimits(), {minimumSize, piece, ahead})
    {
    }
};

// Makes every fast path take one instruction set.
class ScopedInstructionSet : ScopedValue<contacts::detail::InstructionSet>
{
public:
    explicit ScopedInstructionSet(contacts::detail::InstructionSet set)
        : ScopedValue(contacts::detail::ActiveInstructionSet(), set)
    {
    }
};

// Every instruction set this build and this processor have, the plain one first.
inline std::vector<contacts::detail::InstructionSet> SupportedInstructionSets()
{
    using contacts::detail::InstructionSet;
    std::vector<InstructionSet> sets;
    for (const auto set : {InstructionSet::kScalar, InstructionSet::kSse2, InstructionSet::kAvx2})
        if (contacts::detail::Supports(set))
            sets.push_back(set);
    return sets;
}

// Moments of a save or a load, chosen through the file seam rather than by
// time: the calls through Io() are counted, and the process kills itself
// (SIGKILL) just before call `at` is made, or just after it returned. Writes
// go at most `piece` bytes at a time, so that a long text takes many calls
// and a kill can fall between any two of them. For a child that a test
// kills this way, or for counting the moments of a save beforehand.
class SeamMoments
{
    template <class Body>
    static auto Call(Body &&body)
    {
        const int call = s_calls++;
        if (call == s_at && s_when == When::kBefore)
            ::raise(SIGKILL);
        const auto result = body();
        const int error = errno;
        if (call == s_at && s_when == When::kAfter)
            ::raise(SIGKILL);
        errno = error;
        return result;
    }

public:
    enum class When { kBefore, kAfter };

    SeamMoments(int at, When when, std::size_t piece) : m_saved(contacts::detail::Io())
    {
        s_real = m_saved;
        s_calls = 0;
        s_at = at;
        s_when = when;
        s_piece = piece;
        contacts::detail::FileIo &io = contacts::detail::Io();
        io.read = [](int fd, void *buffer, size_t count) { return Call([&] { return s_real.read(fd, buffer, count); }); };
        io.pread = [](int fd, void *buffer, size_t count, off_t offset) {
            return Call([&] { return s_real.pread(fd, buffer, count, offset); });
        };
        io.writev = [](int fd, const struct iovec *pieces, int count) {
            return Call([&] {
                // The first pieces, up to s_piece bytes in all.
                std::vector<iovec> some;
                std::size_t total = 0;
                for (int i = 0; i < count && total < s_piece; ++i) {
                    iovec piece = pieces[i];
                    piece.iov_len = std::min(piece.iov_len, s_piece - total);
                    total += piece.iov_len;
                    some.push_back(piece);
                }
                return s_real.writev(fd, some.data(), static_cast<int>(some.size()));
            });
        };
        io.fsync = [](int fd) { return Call([&] { return s_real.fsync(fd); }); };
        io.open = [](const char *path, int flags, mode_t mode) {
            return Call([&] { return s_real.open(path, flags, mode); });
        };
        io.openat = [](int dir, const char *path, int flags, mode_t mode) {
            return Call([&] { return s_real.openat(dir, path, flags, mode); });
        };
        io.fchown = [](int fd, uid_t owner, gid_t group) { return Call([&] { return s_real.fchown(fd, owner, group); }); };
        io.fchmod = [](int fd, mode_t mode) { return Call([&] { return s_real.fchmod(fd, mode); }); };
        io.rename = [](const char *from, const char *to) { return Call([&] { return s_real.rename(from, to); }); };
        io.renameNoReplace = [](const char *from, const char *to) {
            return Call([&] { return s_real.renameNoReplace(from, to); });
        };
        io.fallocate = [](int fd, int mode, off_t offset, off_t length) {
            return Call([&] { return s_real.fallocate(fd, mode, offset, length); });
        };
        io.ftruncate = [](int fd, off_t length) { return Call([&] { return s_real.ftruncate(fd, length); }); };
        io.linkat = [](int fromDir, const char *from, int toDir, const char *to, int flags) {
            return Call([&] { return s_real.linkat(fromDir, from, toDir, to, flags); });
        };
        io.unlink = [](const char *path) { return Call([&] { return s_real.unlink(path); }); };
        io.generation = [](int fd, uint32_t *generation) { return Call([&] { return s_real.generation(fd, generation); }); };
        io.birthTime = [](int fd, int64_t *seconds, uint32_t *nanoseconds) {
            return Call([&] { return s_real.birthTime(fd, seconds, nanoseconds); });
        };
    }
    SeamMoments(const SeamMoments &) = delete;
    SeamMoments &operator=(const SeamMoments &) = delete;
    ~SeamMoments() { contacts::detail::Io() = m_saved; }

    // The calls counted so far.
    static int Calls() { return s_calls; }

private:
    contacts::detail::FileIo m_saved;
    static inline contacts::detail::FileIo s_real;
    static inline int s_calls = 0;
    static inline int s_at = -1;
    static inline When s_when = When::kBefore;
    static inline std::size_t s_piece = SIZE_MAX;
};
