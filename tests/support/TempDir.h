/*
 * Gives tests real files to work on. TempDir owns a folder for its lifetime and File() only joins
 * a name to its path, while the free functions write, read and probe by path. Setup and write
 * failures throw, but ReadBytes gives an empty string for a file it cannot open.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

// A fresh folder under the system's temporary folder, removed with all it
// holds when the test ends.
class TempDir
{
public:
    TempDir()
    {
        const char *base = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X's in place, so pattern then holds the real path.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/velquorn-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        m_path = pattern;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir()
    {
        ::chmod(m_path.c_str(), 0700);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::string &Path() const { return m_path; }
    std::string File(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// The whole file in one read (a character at a time is slow in the
// sanitizer build's large files).
inline std::string ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    // tellg gives -1 where seeking fails, as on a pipe.
    if (size < 0) {
        in.clear();
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Drops the zero padding if fewer bytes came than measured.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// lstat does not follow links, so a dangling symlink exists too.
inline bool Exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
