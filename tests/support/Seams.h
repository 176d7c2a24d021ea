#pragma once

#include "detail/PartedRead.h"
#include "detail/SaveTarget.h"
#include "TempDir.h"
#include "detail/InstructionSet.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sched.h>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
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

// Tells the library it may run on eight processors, whatever this machine
// has, for as long as the guard lives.
inline ScopedFileIo ScopedEightProcessors()
{
    return ScopedFileIo([](contacts::detail::FileIo &io) {
        io.schedGetaffinity = [](pid_t, size_t, cpu_set_t *set) {
            CPU_ZERO(set);
            for (int cpu = 0; cpu < 8; ++cpu)
                CPU_SET(cpu, set);
            return 0;
        };
    });
}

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
        : m_setting(contacts::detail::Settings().journalFolder, m_folder.Path())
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
        : ScopedValue(contacts::detail::Settings().partedReading, {minimumSize, piece, ahead})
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

// Every call of the file seam, in the order FileIo declares them, and its
// name. A call added to the seam and not here fails the build.
inline constexpr auto kSeamCalls = std::make_tuple(
    &contacts::detail::FileIo::open, &contacts::detail::FileIo::openat, &contacts::detail::FileIo::mkostemp,
    &contacts::detail::FileIo::close, &contacts::detail::FileIo::read, &contacts::detail::FileIo::pread,
    &contacts::detail::FileIo::writev, &contacts::detail::FileIo::lseek, &contacts::detail::FileIo::fcntl,
    &contacts::detail::FileIo::poll, &contacts::detail::FileIo::madvise, &contacts::detail::FileIo::getdents64, &contacts::detail::FileIo::fallocate,
    &contacts::detail::FileIo::ftruncate, &contacts::detail::FileIo::fsync, &contacts::detail::FileIo::syncfs,
    &contacts::detail::FileIo::startWriteBack,
    &contacts::detail::FileIo::fstat, &contacts::detail::FileIo::fstatat, &contacts::detail::FileIo::faccessat,
    &contacts::detail::FileIo::readlinkat, &contacts::detail::FileIo::generation,
    &contacts::detail::FileIo::birthTime, &contacts::detail::FileIo::flock, &contacts::detail::FileIo::nanosleep,
    &contacts::detail::FileIo::rename, &contacts::detail::FileIo::renameNoReplace, &contacts::detail::FileIo::linkat,
    &contacts::detail::FileIo::unlink, &contacts::detail::FileIo::fchown, &contacts::detail::FileIo::fchmod,
    &contacts::detail::FileIo::umask, &contacts::detail::FileIo::geteuid, &contacts::detail::FileIo::flistxattr,
    &contacts::detail::FileIo::fgetxattr, &contacts::detail::FileIo::fsetxattr,
    &contacts::detail::FileIo::fremovexattr, &contacts::detail::FileIo::getcwd,
    &contacts::detail::FileIo::schedGetaffinity, &contacts::detail::FileIo::getrlimit);
inline constexpr std::size_t kSeamCallCount = std::tuple_size_v<std::remove_const_t<decltype(kSeamCalls)>>;
inline constexpr const char *kSeamCallNames[kSeamCallCount] = {
    "open",      "openat",     "mkostemp",  "close",      "read",        "pread",           "writev",
    "lseek",     "fcntl",      "poll",      "madvise",  "getdents64",
    "fallocate", "ftruncate",  "fsync",     "syncfs",     "startWriteBack", "fstat",       "fstatat",         "faccessat",
    "readlinkat", "generation", "birthTime", "flock",     "nanosleep",   "rename",          "renameNoReplace",
    "linkat",    "unlink",     "fchown",    "fchmod",     "umask",       "geteuid",         "flistxattr",
    "fgetxattr", "fsetxattr",  "fremovexattr", "getcwd",  "schedGetaffinity", "getrlimit"};
static_assert(sizeof(contacts::detail::FileIo) == kSeamCallCount * sizeof(void (*)()),
              "every call of the file seam is listed in kSeamCalls");

// Puts hooks around every call of the file seam, and the seam back as it
// found it when it goes out of scope. Before each call, before(call) is
// told which one it is (its index in kSeamCalls) and returns 0 for the call
// to be made, or the error it is to fail with instead (-1 with errno set;
// umask and geteuid cannot fail and are made, and a close that fails has
// been made, as on Linux); after(call)
// is told once a call that was made returned. The hooks may be called from
// several threads at once.
class ScopedSeamHooks
{
public:
    using Before = int (*)(std::size_t call);
    using After = void (*)(std::size_t call);

    explicit ScopedSeamHooks(Before before, After after = nullptr) : m_saved(contacts::detail::Io())
    {
        s_real = m_saved;
        s_before = before;
        s_after = after;
        Install(contacts::detail::Io(), std::make_index_sequence<kSeamCallCount>());
    }
    ScopedSeamHooks(const ScopedSeamHooks &) = delete;
    ScopedSeamHooks &operator=(const ScopedSeamHooks &) = delete;
    ~ScopedSeamHooks() { contacts::detail::Io() = m_saved; }

private:
    static constexpr std::size_t kClose = 3;
    static_assert(std::get<kClose>(kSeamCalls) == &contacts::detail::FileIo::close);

    template <class Member>
    struct Hooked;
    template <class Result, class... Args>
    struct Hooked<Result (*contacts::detail::FileIo::*)(Args...)>
    {
        template <std::size_t I>
        static Result Call(Args... args)
        {
            if (const int error = s_before ? s_before(I) : 0) {
                // A close that fails has closed the descriptor all the same.
                if constexpr (I == kClose)
                    (s_real.*std::get<I>(kSeamCalls))(args...);
                if constexpr (std::is_signed_v<Result>) {
                    errno = error;
                    return Result(-1);
                }
            }
            const Result result = (s_real.*std::get<I>(kSeamCalls))(args...);
            const int error = errno;
            if (s_after)
                s_after(I);
            errno = error;
            return result;
        }
    };
    template <std::size_t... I>
    static void Install(contacts::detail::FileIo &io, std::index_sequence<I...>)
    {
        ((io.*std::get<I>(kSeamCalls)
          = &Hooked<std::remove_const_t<std::tuple_element_t<I, std::remove_const_t<decltype(kSeamCalls)>>>>::
              template Call<I>),
         ...);
    }

    contacts::detail::FileIo m_saved;
    static inline contacts::detail::FileIo s_real;
    static inline Before s_before = nullptr;
    static inline After s_after = nullptr;
};

// Moments of a save or a load, chosen through the file seam rather than by
// time: the calls through Io() are counted, and the process kills itself
// (SIGKILL) just before call `at` is made, or just after it returned. Writes
// go at most `piece` bytes at a time, so that a long text takes many calls
// and a kill can fall between any two of them. For a child that a test
// kills this way, or for counting the moments of a save beforehand.
class SeamMoments
{
public:
    enum class When { kBefore, kAfter };

    SeamMoments(int at, When when, std::size_t piece)
        : m_hooks(
            [](std::size_t) {
                if (s_calls.load() == s_at && s_when == When::kBefore)
                    ::raise(SIGKILL);
                return 0;
            },
            [](std::size_t) {
                if (s_calls.fetch_add(1) == s_at && s_when == When::kAfter)
                    ::raise(SIGKILL);
            })
    {
        s_calls = 0;
        s_at = at;
        s_when = when;
        s_piece = piece;
        s_writev = contacts::detail::Io().writev;
        // The first pieces, up to s_piece bytes in all.
        contacts::detail::Io().writev = [](int fd, const struct iovec *pieces, int count) {
            std::vector<iovec> some;
            std::size_t total = 0;
            for (int i = 0; i < count && total < s_piece; ++i) {
                iovec piece = pieces[i];
                piece.iov_len = std::min(piece.iov_len, s_piece - total);
                total += piece.iov_len;
                some.push_back(piece);
            }
            return s_writev(fd, some.data(), static_cast<int>(some.size()));
        };
    }
    SeamMoments(const SeamMoments &) = delete;
    SeamMoments &operator=(const SeamMoments &) = delete;

    // The calls counted so far.
    static int Calls() { return s_calls; }

private:
    ScopedSeamHooks m_hooks;
    static inline std::atomic<int> s_calls{0};
    static inline int s_at = -1;
    static inline When s_when = When::kBefore;
    static inline std::size_t s_piece = SIZE_MAX;
    static inline ssize_t (*s_writev)(int, const struct iovec *, int) = nullptr;
};

// Makes one call of the file seam fail: call `at`, counting every call from
// 0, fails with error; every other call is made. With `at` -1 the calls are
// only counted, for finding how many there are.
class SeamFault
{
public:
    SeamFault(int at, int error)
        : m_hooks([](std::size_t call) {
              if (s_calls.fetch_add(1) != s_at)
                  return 0;
              s_failed = static_cast<int>(call);
              return s_error;
          })
    {
        s_calls = 0;
        s_at = at;
        s_error = error;
        s_failed = -1;
    }
    SeamFault(const SeamFault &) = delete;
    SeamFault &operator=(const SeamFault &) = delete;

    // The calls counted so far.
    static int Calls() { return s_calls; }
    // The name of the call that was made to fail, or "none".
    static std::string Failed() { return s_failed < 0 ? "none" : kSeamCallNames[s_failed]; }

private:
    ScopedSeamHooks m_hooks;
    static inline std::atomic<int> s_calls{0};
    static inline int s_at = -1;
    static inline int s_error = 0;
    static inline int s_failed = -1;
};
