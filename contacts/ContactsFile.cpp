#include "ContactsFile.h"

#include "ByteScan.h"
#include "ContactsError.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace contacts {

using detail::kColumns;

namespace detail {

FileIo &Io()
{
    static FileIo io{::read, ::write, ::fsync};
    return io;
}

} // namespace detail

namespace {

constexpr std::string_view kInUse = "The file is being used by another program";

// ---------------------------------------------------------------- reading

// Parses the line [s, e) in place, calling onField(begin, size) for each of
// its first maxKept fields. A field's text, unquoted, is moved down to the
// end of the field before it, so the kept fields end up back to back from s:
// unquoting only ever shortens a text, so the bytes it overwrites have
// already been read.
template <class OnField>
void ParseFieldsInPlace(char *s, char *e, std::size_t maxKept, OnField &&onField)
{
    char *p = s;
    char *out = s;
    std::size_t count = 0;
    const auto skipBlanks = [&] {
        while (p != e && detail::IsBlank(static_cast<unsigned char>(*p)))
            ++p;
    };
    const auto take = [&](const char *from, const char *to) {
        const auto n = static_cast<std::size_t>(to - from);
        if (out != from && n != 0)
            std::memmove(out, from, n);
        out += n;
    };

    skipBlanks();
    while (p != e) {
        const bool keep = count < maxKept;
        char *const fieldBegin = out;
        if (*p == '"') {
            ++p;
            for (;;) {
                auto *q = static_cast<char *>(std::memchr(p, '"', static_cast<std::size_t>(e - p)));
                if (!q) {
                    // No closing quote: the field runs to the end of the line.
                    if (keep)
                        take(p, e);
                    p = e;
                    break;
                }
                if (keep)
                    take(p, q);
                if (q + 1 != e && q[1] == '"') {
                    if (keep)
                        *out++ = '"';
                    p = q + 2;
                    continue;
                }
                p = q + 1;
                break;
            }
        } else {
            char *const q = const_cast<char *>(detail::FindBareFieldEnd(p, e));
            if (keep)
                take(p, q);
            p = q;
        }
        if (keep)
            onField(fieldBegin, static_cast<std::size_t>(out - fieldBegin));
        ++count;

        skipBlanks();
        if (p != e && *p == ',') {
            // A comma that ends the line still separates: an empty last field.
            if (p + 1 == e) {
                if (count < maxKept)
                    onField(out, 0);
                ++count;
            }
            ++p;
            skipBlanks();
        }
    }
}

// Calls onLine(begin, end) for each line of the text [p, e), which holds no NUL.
template <class OnLine>
void ForEachLine(char *p, char *e, OnLine &&onLine)
{
    while (p != e) {
        char *const lineEnd = const_cast<char *>(detail::FindLineEnd(p, e));
        onLine(p, lineEnd);
        p = lineEnd;
        if (p != e && *p == '\r')
            ++p;
        if (p != e && *p == '\n')
            ++p;
    }
}

char *TextEnd(char *begin, std::size_t size)
{
    auto *nul = static_cast<char *>(std::memchr(begin, '\0', size));
    return nul ? nul : begin + size;
}

// ---------------------------------------------------------------- writing

// The most bytes a cell can take as a field: every byte a doubled quote,
// plus the two enclosing quotes.
std::size_t FieldBound(std::size_t cellSize)
{
    return 2 * cellSize + 2;
}

char *AppendField(char *out, std::string_view cell)
{
    const char *p = cell.data();
    const char *const e = p + cell.size();
    const char *special = detail::FindQuoteNeed(p, e);
    if (special == e) {
        if (!cell.empty())
            std::memcpy(out, p, cell.size());
        return out + cell.size();
    }
    *out++ = '"';
    // No double quote stands before the first byte that needs quoting.
    const char *searchFrom = special;
    for (;;) {
        const auto *quote = static_cast<const char *>(
            std::memchr(searchFrom, '"', static_cast<std::size_t>(e - searchFrom)));
        const char *const chunkEnd = quote ? quote + 1 : e;
        std::memcpy(out, p, static_cast<std::size_t>(chunkEnd - p));
        out += chunkEnd - p;
        if (!quote)
            break;
        *out++ = '"';
        p = searchFrom = quote + 1;
    }
    *out++ = '"';
    return out;
}

char *AppendLine(char *out, const detail::RowCells &cells)
{
    for (int c = 0; c < kColumns; ++c) {
        if (c != 0)
            *out++ = ',';
        out = AppendField(out, cells[c]);
    }
    return out;
}

// ---------------------------------------------------------------- files

std::string DescribeError(int error)
{
    if (error == EWOULDBLOCK)
        return std::string(kInUse);
    std::string text = std::strerror(error);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.'))
        text.pop_back();
    return text;
}

[[noreturn]] void FailOpen(const std::string &fullName, int error)
{
    throw ContactsError("Cannot open file \"" + fullName + "\". " + DescribeError(error));
}

[[noreturn]] void FailCreate(const std::string &fullName, int error)
{
    throw ContactsError("Cannot create file \"" + fullName + "\". " + DescribeError(error));
}

[[noreturn]] void FailWrite()
{
    throw ContactsError("Stream write error");
}

[[noreturn]] void FailRead()
{
    throw ContactsError("Stream read error");
}

// Closes a file descriptor when it goes out of scope.
class FileHandle
{
public:
    explicit FileHandle(int fd = -1) : m_fd(fd) {}
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle() { Reset(); }
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now and reports whether the close succeeded.
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Removes a file when it goes out of scope, unless told it is kept.
class RemoveOnFailure
{
public:
    explicit RemoveOnFailure(std::string path) : m_path(std::move(path)) {}
    ~RemoveOnFailure()
    {
        if (!m_kept)
            ::unlink(m_path.c_str());
    }
    void Keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};

std::string DirectoryOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The file that path names once symbolic links at its end are followed; a
// save replaces that file and leaves the links in place.
std::string FollowLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return path;
        target.resize(static_cast<std::size_t>(n));
        path = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
    }
    return path;
}

bool WriteAll(int fd, const char *p, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = detail::Io().write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

mode_t CreationMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The whole text of a save, every row's line followed by CR LF.
struct SaveText
{
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

SaveText MakeSaveText(const TContactTable &table)
{
    std::size_t bound = 0;
    for (int r = 0; r < table.RowCount(); ++r) {
        bound += kColumns - 1 + 2;
        for (int c = 0; c < kColumns; ++c)
            bound += FieldBound(table.CellView(c, r).size());
    }
    SaveText text;
    // Room for the worst case; the pages beyond what is written are never touched.
    text.bytes.reset(new char[bound]);
    char *out = text.bytes.get();
    for (int r = 0; r < table.RowCount(); ++r) {
        detail::RowCells cells;
        for (int c = 0; c < kColumns; ++c)
            cells[c] = table.CellView(c, r);
        out = AppendLine(out, cells);
        *out++ = '\r';
        *out++ = '\n';
    }
    text.size = static_cast<std::size_t>(out - text.bytes.get());
    return text;
}

detail::LoadedRows ParseFile(std::unique_ptr<char[]> bytes, std::size_t capacity, std::size_t size)
{
    detail::LoadedRows loaded;
    char *const begin = bytes.get();
    char *const end = TextEnd(begin, size);
    const std::size_t lines = detail::CountLines(begin, end);
    if (lines > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::bad_alloc();
    loaded.rows.Reserve(std::max<std::size_t>(lines, 2));
    ForEachLine(begin, end, [&](char *s, char *e) {
        if (loaded.rows.Size() == 0) {
            // The first line is never read back: row 0 keeps its titles.
            loaded.rows.Append(detail::Row());
            return;
        }
        std::size_t ends[kColumns] = {};
        std::size_t fields = 0;
        ParseFieldsInPlace(s, e, kColumns, [&](char *fieldBegin, std::size_t n) {
            ends[fields++] = static_cast<std::size_t>(fieldBegin - s) + n;
        });
        // A line with fewer fields leaves the rest of its row empty.
        const std::size_t last = fields == 0 ? 0 : ends[fields - 1];
        for (std::size_t c = fields; c < kColumns; ++c)
            ends[c] = last;
        loaded.rows.Append(ends[kColumns - 1] == 0 ? detail::Row() : detail::BorrowedRow(s, ends));
    });
    loaded.arena = std::move(bytes);
    loaded.arenaSize = capacity;
    return loaded;
}

// Reads the whole file under a shared lock.
detail::LoadedRows ReadContactsFile(const std::string &fileName, const std::string &fullName)
{
    FileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0)
        FailOpen(fullName, errno);
    struct stat st;
    if (::fstat(file.Get(), &st) != 0)
        FailOpen(fullName, errno);
    if (S_ISDIR(st.st_mode))
        FailOpen(fullName, EISDIR);
    if (::flock(file.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        FailOpen(fullName, EWOULDBLOCK);

    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    std::unique_ptr<char[]> bytes(new char[capacity]);
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            // The file is longer than it said (or did not say): make room.
            std::unique_ptr<char[]> larger(new char[capacity * 2]);
            std::memcpy(larger.get(), bytes.get(), size);
            bytes = std::move(larger);
            capacity *= 2;
        }
        const ssize_t n = detail::Io().read(file.Get(), bytes.get() + size, capacity - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FailRead();
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    file.Close();
    return ParseFile(std::move(bytes), capacity, size);
}

} // namespace

std::string FormatContactLine(const std::array<std::string_view, TContactTable::kColCount> &cells)
{
    std::size_t bound = kColumns - 1;
    for (const auto &cell : cells)
        bound += FieldBound(cell.size());
    std::string line(bound, '\0');
    char *const end = AppendLine(line.data(), cells);
    line.resize(static_cast<std::size_t>(end - line.data()));
    return line;
}

std::vector<std::string> ParseContactLine(std::string_view line)
{
    std::string buffer(line);
    std::vector<std::string> fields;
    char *const s = buffer.data();
    ParseFieldsInPlace(s, s + buffer.size(), std::numeric_limits<std::size_t>::max(),
                       [&](char *begin, std::size_t n) { fields.emplace_back(begin, n); });
    return fields;
}

std::vector<std::string_view> CutContactLines(std::string_view bytes)
{
    std::vector<std::string_view> lines;
    char *const begin = const_cast<char *>(bytes.data());
    ForEachLine(begin, TextEnd(begin, bytes.size()), [&](char *s, char *e) {
        lines.emplace_back(s, static_cast<std::size_t>(e - s));
    });
    return lines;
}

std::string ExpandFileName(std::string_view fileName)
{
    std::string path;
    if (fileName.empty() || fileName.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd))
            path = cwd;
    }
    path += '/';
    path += fileName;

    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string full;
    for (const auto part : parts) {
        full += '/';
        full += part;
    }
    return full.empty() ? "/" : full;
}

void LoadContactsFile(const std::string &fileName, TContactTable &table)
{
    const std::string fullName = ExpandFileName(fileName);
    detail::LoadedRows loaded;
    try {
        loaded = ReadContactsFile(fileName, fullName);
    } catch (const std::bad_alloc &) {
        throw ContactsError("Not enough memory to load file \"" + fullName + "\"");
    }
    table.ReplaceContactRows(std::move(loaded));
}

void SaveContactsFile(const std::string &fileName, const TContactTable &table)
{
    const std::string fullName = ExpandFileName(fileName);
    const std::string target = FollowLinks(fileName);

    // The file being replaced: opened for writing without truncating it,
    // which refuses what may not be written, and locked until the new file has
    // taken its place.
    FileHandle old(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st = {};
    if (old.Get() < 0) {
        if (errno != ENOENT)
            FailCreate(fullName, errno);
    } else {
        if (::fstat(old.Get(), &st) != 0)
            FailCreate(fullName, errno);
        // A read-only file stays read-only, also for the superuser.
        if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            FailCreate(fullName, EACCES);
        if (::flock(old.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            FailCreate(fullName, EWOULDBLOCK);
    }

    SaveText text;
    try {
        text = MakeSaveText(table);
    } catch (const std::bad_alloc &) {
        throw ContactsError("Not enough memory to save file \"" + fullName + "\"");
    }

    if (old.Get() >= 0 && !S_ISREG(st.st_mode)) {
        // A device or pipe is written as it is; there is nothing to replace.
        if (!WriteAll(old.Get(), text.bytes.get(), text.size) || !old.Close())
            FailWrite();
        return;
    }

    std::string tempName = DirectoryOf(target) + "/.contacts-XXXXXX";
    FileHandle temp(::mkostemp(tempName.data(), O_CLOEXEC));
    if (temp.Get() < 0)
        FailCreate(fullName, errno);
    RemoveOnFailure removeTemp(tempName);
    if (old.Get() >= 0) {
        // Keep the owner where allowed: only the superuser may give a file
        // away, and otherwise the new file is simply ours.
        [[maybe_unused]] const int chowned = ::fchown(temp.Get(), st.st_uid, st.st_gid);
        ::fchmod(temp.Get(), st.st_mode & 07777);
    } else {
        ::fchmod(temp.Get(), CreationMode());
    }

    if (!WriteAll(temp.Get(), text.bytes.get(), text.size))
        FailWrite();
    if (detail::Io().fsync(temp.Get()) != 0)
        FailWrite();
    if (!temp.Close())
        FailWrite();
    if (::rename(tempName.c_str(), target.c_str()) != 0)
        FailCreate(fullName, errno);
    removeTemp.Keep();

    // Make the rename itself durable.
    FileHandle folder(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
}

} // namespace contacts
