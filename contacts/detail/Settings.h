#pragma once

// What tests may change in how the library works, in one place: each a
// setting with the program's own value unless a test gives it another (and
// puts it back, see ScopedValue in tests/support/Seams.h).

#include <climits>
#include <cstddef>
#include <string>

namespace contacts::detail {

// How large files are read: in parts at once, each part by a thread of its
// own, in pieces that it searches for a NUL while they are at hand. Tests
// make both small.
struct PartedReading
{
    // Regular files of at least this many bytes.
    std::size_t minimumSize = std::size_t(4) << 20;
    std::size_t piece = std::size_t(1) << 20;
    // Whether each part's thread parses its part ahead of the parser from
    // the start, or only the reading is shared out. Parsing ahead pays from
    // three processors on: with two, the two reading threads and the parser
    // from the start already take both, and a thread that parses ahead only
    // takes time from them (measured at 1M and 10M rows: 1.0-1.1 x on two
    // processors, 1.3-1.8 x on ten).
    enum class ParseAhead { kWhenItPays, kAlways, kNever };
    ParseAhead parseAhead = ParseAhead::kWhenItPays;
    // The most parts a file is read in, at most PartedRead::kMostParts:
    // with 0, one a processor.
    unsigned mostParts = 0;
};

// Which pages the large blocks of a load are asked for on: by the system
// (see HugePagesPay), or always huge or always small.
enum class LargePages { kBySystem, kHuge, kSmall };

// What tells how much memory a load may still take.
using MemoryProbe = std::size_t (*)();

struct LibrarySettings
{
    // The most lines a load takes: as many rows as a table can hold.
    std::size_t maxLoadedLines = static_cast<std::size_t>(INT_MAX);
    // What MemoryLeftForReading asks: SystemMemoryLeft.
    MemoryProbe memoryLeft = nullptr;
    // How large files are read in parts.
    PartedReading partedReading;
    // Which pages large blocks are asked for on.
    LargePages largePages = LargePages::kBySystem;
    // The fewest rows each thread that makes a part of a save's text takes:
    // a table of fewer than twice as many has its text made by one thread.
    // Tests make it small.
    std::size_t rowsPerWriter = std::size_t(1) << 19;
    // The folder that stands in for the home folder for journals; empty for
    // the user's home folder.
    std::string journalFolder;
    // How long a load waits for other programs to let go of a book whose
    // rewrite it must complete, in milliseconds.
    int journalLockWaitMs = 3000;
    // Whether a large save hands its written bytes on to the disk from a
    // thread of its own while it writes the rest (see WriteAll).
    bool writeBehind = true;
};
LibrarySettings &Settings();

} // namespace contacts::detail
