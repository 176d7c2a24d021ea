// The whole load from a file descriptor and the whole save to a file, with
// reads and writes that the system takes in pieces of fuzz-chosen sizes:
// a memory file read through short reads, the same read in parts at once
// while the parser follows, or a pipe fed in pieces (the bytes repeated, so
// that the read buffer has to grow). The rows must be the plain reading's,
// the encoding the one the cells say, and the saved file the plain writer's
// text.
//
// Input: a byte of options (1 a pipe, else 0x40 read in parts, with 0x20
// the parts parsed on one thread), four piece sizes, then the file's bytes.

#include "ContactTable.h"
#include "ContactsError.h"
#include "ContactsFile.h"
#include "detail/PartedRead.h"
#include "detail/SaveTarget.h"
#include "ReferenceReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// The sizes the system takes reads and writes in, in turn; zero stands for
// an interrupted call.
std::array<std::size_t, 4> g_pieces;
std::size_t g_next = 0;

std::size_t NextPiece(std::size_t wanted, bool &interrupted)
{
    const std::size_t piece = g_pieces[g_next++ % g_pieces.size()];
    interrupted = piece == 0;
    return std::min(wanted, piece);
}

ssize_t ReadInPieces(int fd, void *buffer, size_t count)
{
    bool interrupted;
    const std::size_t n = NextPiece(count, interrupted);
    if (interrupted) {
        errno = EINTR;
        return -1;
    }
    return ::read(fd, buffer, n);
}

// The reads of the parts, from several threads at once: the piece follows
// from the offset alone. Left out of the coverage counts, whose counters
// the threads would share.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
ssize_t PreadInPieces(int fd, void *buffer, size_t count, off_t offset)
{
    const std::size_t piece = std::max<std::size_t>(1, g_pieces[static_cast<std::size_t>(offset) % g_pieces.size()]);
    return ::pread(fd, buffer, std::min(count, piece), offset);
}

ssize_t WriteInPieces(int fd, const iovec *pieces, int count)
{
    bool interrupted;
    const std::size_t n = NextPiece(count > 0 ? pieces[0].iov_len : 0, interrupted);
    if (interrupted) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, pieces[0].iov_base, n);
}

// A folder of the run's own for the saved file, removed at the end.
class WorkFolder
{
public:
    WorkFolder()
    {
        std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/fuzz-XXXXXX");
        Check(::mkdtemp(pattern.data()) != nullptr);
        m_path = pattern;
        // A pipe whose reader gave up must not end the run.
        std::signal(SIGPIPE, SIG_IGN);
    }
    ~WorkFolder()
    {
        ::unlink(Book().c_str());
        ::rmdir(m_path.c_str());
    }
    std::string Book() const { return m_path + "/book.csv"; }

private:
    std::string m_path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const bool pipe = data[0] & 1;
    const bool parted = !pipe && (data[0] & 0x40);
    const std::size_t repeats = pipe ? 1 + (data[0] >> 1 & 7) : 1;
    for (std::size_t i = 0; i < g_pieces.size(); ++i)
        g_pieces[i] = data[1 + i] == 0 ? 0 : std::size_t(data[1 + i]) * (data[0] & 0x80 ? 61 : 1);
    if (std::all_of(g_pieces.begin(), g_pieces.end(), [](std::size_t p) { return p == 0; }))
        g_pieces[0] = 1;
    g_next = 0;
    const std::string once(reinterpret_cast<const char *>(data) + 5, size - 5);
    std::string bytes;
    for (std::size_t i = 0; i < repeats; ++i)
        bytes += once;

    const contacts::detail::FileIo real = contacts::detail::Io();
    const contacts::detail::PartedReading limits = contacts::detail::Settings().partedReading;
    contacts::detail::Io().read = ReadInPieces;
    contacts::detail::Io().pread = PreadInPieces;
    contacts::detail::Io().writev = WriteInPieces;
    if (parted)
        contacts::detail::Settings().partedReading
            = {0, std::max<std::size_t>(1, data[1] % 97),
               data[0] & 0x20 ? contacts::detail::PartedReading::ParseAhead::kNever
                              : contacts::detail::PartedReading::ParseAhead::kAlways};

    contacts::TContactTable table;
    table.SetCell(0, 0, "Voornaam");
    contacts::TextEncoding encoding;
    if (pipe) {
        int fds[2];
        Check(::pipe(fds) == 0);
        std::thread writer([&] {
            for (std::size_t done = 0; done < bytes.size();) {
                const std::size_t piece = std::max<std::size_t>(1, g_pieces[done % g_pieces.size()]);
                const ssize_t n = ::write(fds[1], bytes.data() + done, std::min(piece, bytes.size() - done));
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fds[1]);
        });
        encoding = contacts::LoadContactsFile("/proc/self/fd/" + std::to_string(fds[0]), table);
        ::close(fds[0]);
        writer.join();
    } else {
        const int fd = ::memfd_create("book", MFD_CLOEXEC);
        Check(fd >= 0);
        Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
        encoding = contacts::LoadContactsFile("/proc/self/fd/" + std::to_string(fd), table);
        ::close(fd);
    }
    contacts::detail::Settings().partedReading = limits;

    const auto rows = reference::ContactRows(bytes);
    Check(table.RowCount() == std::max<int>(2, static_cast<int>(rows.size()) + 1));
    Check(table.GetCell(0, 0) == "Voornaam");
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 7; ++c)
            Check(table.GetCell(c, static_cast<int>(r) + 1) == rows[r][static_cast<std::size_t>(c)]);
    // The parts' parsers find the encoding that the cells, one by one, say.
    bool utf8 = true;
    for (const auto &row : rows)
        for (const std::string &cell : row)
            utf8 = utf8 && contacts::IsValidUtf8(cell);
    Check(encoding == (utf8 ? contacts::TextEncoding::kUtf8 : contacts::TextEncoding::kEightBit));

    // The save, its writes taken in pieces, gives the plain writer's text.
    static const WorkFolder folder;
    const std::string path = folder.Book();
    contacts::SaveContactsFile(path, table);
    contacts::detail::Io() = real;
    std::string expected;
    for (int r = 0; r < table.RowCount(); ++r) {
        std::array<std::string_view, 7> cells;
        for (int c = 0; c < 7; ++c)
            cells[static_cast<std::size_t>(c)] = table.CellView(c, r);
        expected += reference::Line(cells);
    }
    std::ifstream in(path, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Check(saved == expected);
    return 0;
}
