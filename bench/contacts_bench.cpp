// contacts_bench: makes contacts files, replays loads and saves as the
// program does them, and measures load and save speed.
//
//   contacts_bench generate ROWS OUT    a deterministic book of ROWS contacts
//   contacts_bench replay OUT IN...     load each IN in turn, then save OUT
//   contacts_bench roundtrip IN OUT     load IN, save OUT, print the timings
//   contacts_bench verify IN            load IN with every instruction set and
//                                       check rows and save text against the
//                                       plain reference rules
//   contacts_bench floor IN OUT         the least any program must do to hold
//                                       a book in memory of its own and save
//                                       it: IN read into fresh memory of its
//                                       size, faulted by as many threads as a
//                                       load reads it with, written to a new
//                                       file OUT and flushed
//   contacts_bench versus [--pages huge|small] IN [RUNS [GAP]]
//                                       the round trip of IN (a load and a save
//                                       in a process of its own, as "replay")
//                                       beside the floor and beside cp and sync
//                                       of the same file, back to back and
//                                       after GAP seconds idle (default 8 runs,
//                                       10 s): the ratio to each, the spread of
//                                       each, and the round trip's peak memory;
//                                       the large blocks on the pages the
//                                       system pays best with, or on those given
//
// What every command does can be changed, one mechanism at a time, to
// measure what it gains:
//   CONTACTS_BENCH_PAGES=huge or small  large blocks on those pages, not on
//                                       the ones the system pays best with
//   CONTACTS_BENCH_WRITE_BEHIND=0       a large save's bytes handed on to the
//                                       disk by the flush at its end only
//   CONTACTS_BENCH_PARTS=N              a large file read in at most N parts
//                                       (threads), not one a processor
//   CONTACTS_BENCH_LOADS=N              versus's round trip loads IN N times
//                                       over before it saves

#include "LineCount.h"
#include "BookText.h"
#include "ContactTable.h"
#include "ContactsError.h"
#include "ContactsFile.h"
#include "detail/ByteScan.h"
#include "detail/LineReader.h"
#include "detail/PartedRead.h"
#include "detail/InstructionSet.h"
#include "detail/LineWriter.h"
#include "detail/RowStore.h"
#include "detail/Settings.h"
#include "detail/Arena.h"
#include "ReferenceReader.h"
#include "TempDir.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using contacts::TContactTable;

namespace {

// The table as the main window starts with it: the titles and one empty row.
void ShowTitles(TContactTable &table)
{
    for (int c = 0; c < table.ColCount(); ++c)
        table.SetCell(c, 0, TContactTable::ColumnTitles[c]);
}

class Random
{
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
    template <std::size_t N>
    const char *Pick(const char *const (&items)[N]) { return items[Below(N)]; }

private:
    uint64_t m_state;
};

const char *const kFirstNames[] = {"Jan", "Piet", "Klaas", "Anna", "Maria", "Sanne", "Daan", "Sophie", "Lucas",
                                   "Emma", "Femke", "Joost", "Willem", "Lotte", "Bram", "Noor", "Thijs", "Iris"};
const char *const kPrefixes[] = {"", "", "", "de ", "van ", "van der ", "van den ", "ter "};
const char *const kSurnames[] = {"Vries", "Jansen", "Bakker", "Visser", "Smit", "Meijer", "Mulder", "Bos",
                                 "Vos", "Peters", "Hendriks", "Dekker", "Brouwer", "Dijkstra", "Berg", "Wit"};
const char *const kStreets[] = {"Kerkstraat", "Dorpsstraat", "Molenweg", "Stationsplein", "Schoolstraat",
                                "Julianalaan", "Beatrixstraat", "Nieuwe Gracht", "Lange Voorhout", "Eikenlaan"};
const char *const kTowns[] = {"Utrecht", "Amsterdam", "Rotterdam", "Den Haag", "Eindhoven", "Groningen",
                              "Zwolle", "Leiden", "Haarlem", "Bergen op Zoom", "'s-Hertogenbosch"};
const char *const kDomains[] = {"example.nl", "mail.nl", "post.nl", "kpn.example"};

int Generate(long rows, const char *out)
{
    Random random(20261222);
    std::string text = std::string(TContactTable::ColumnTitles[0]);
    for (int c = 1; c < 7; ++c)
        text += "," + std::string(TContactTable::ColumnTitles[c]);
    text += "\r\n";
    text.reserve(static_cast<std::size_t>(rows) * 96);
    for (long r = 0; r < rows; ++r) {
        const std::string first = random.Pick(kFirstNames);
        std::string surname = std::string(random.Pick(kPrefixes)) + random.Pick(kSurnames);
        std::string street = std::string(random.Pick(kStreets)) + " " + std::to_string(1 + random.Below(250));
        if (random.Below(20) == 0)
            street += ", achterhuis";
        if (random.Below(50) == 0)
            surname = "Het \"" + surname + "\"";
        char postcode[8];
        std::snprintf(postcode, sizeof postcode, "%04u %c%c", unsigned(1000 + random.Below(9000)),
                      char('A' + random.Below(26)), char('A' + random.Below(26)));
        char phone[16];
        std::snprintf(phone, sizeof phone, "06-%08u", unsigned(random.Below(100000000)));
        std::string mail = first + "." + std::to_string(r) + "@" + random.Pick(kDomains);
        for (auto &ch : mail)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::array<std::string, 7> cells = {first, surname, street, random.Pick(kTowns), postcode, phone, mail};
        if (random.Below(8) == 0)
            cells[5].clear();
        if (random.Below(10) == 0)
            cells[6].clear();
        if (random.Below(30) == 0)
            cells[4] = "       ";
        std::array<std::string_view, 7> views;
        for (int c = 0; c < 7; ++c)
            views[c] = cells[c];
        text += contacts::FormatContactLine(views);
        text += "\r\n";
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file) {
        std::cerr << "cannot write " << out << "\n";
        return 1;
    }
    return 0;
}

int Replay(const char *out, char **inputs, int count)
{
    TContactTable table;
    ShowTitles(table);
    for (int i = 0; i < count; ++i)
        contacts::LoadContactsFile(inputs[i], table);
    contacts::SaveContactsFile(out, table);
    return 0;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakMemoryKiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int RoundTrip(const char *in, const char *out)
{
    struct stat st;
    if (stat(in, &st) != 0) {
        std::cerr << "cannot read " << in << "\n";
        return 1;
    }
    const double megabytes = static_cast<double>(st.st_size) / 1e6;
    const long baseline = PeakMemoryKiB();

    TContactTable table;
    ShowTitles(table);
    auto start = std::chrono::steady_clock::now();
    contacts::LoadContactsFile(in, table);
    double load = Seconds(start);
    const long afterLoad = PeakMemoryKiB();

    // The yardstick of a load: one plain read of the whole file into memory
    // of the kind a load takes, and one scan for its line ends. Best of
    // three, against the best of three loads.
    double floor = 1e9;
    for (int i = 0; i < 3; ++i) {
        start = std::chrono::steady_clock::now();
        const int fd = ::open(in, O_RDONLY | O_CLOEXEC);
        const auto size = static_cast<std::size_t>(st.st_size);
        contacts::detail::Arena bytes(size + contacts::detail::kScanSlack);
        std::size_t got = 0;
        while (fd >= 0 && got < size) {
            const ssize_t n = ::read(fd, bytes.Data() + got, size - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (fd >= 0)
            ::close(fd);
        std::size_t length = 0;
        const std::size_t lines = contacts::detail::CountLinesToNul(bytes.Data(), got, length);
        floor = std::min(floor, Seconds(start));
        if (got != size || (lines == 0 && size != 0))
            return 1;
        TContactTable again;
        start = std::chrono::steady_clock::now();
        contacts::LoadContactsFile(in, again);
        load = std::min(load, Seconds(start));
    }

    // The same load with its parts only read at once, the parsing on one
    // thread, and with the whole file in one read: what parsing ahead (where
    // the load does it) and reading in parts gain. Best of three each.
    double readAtOnce = 1e9, oneRead = 1e9;
    {
        contacts::detail::PartedReading &limits = contacts::detail::Settings().partedReading;
        const contacts::detail::PartedReading saved = limits;
        for (int i = 0; i < 3; ++i) {
            limits = saved;
            limits.parseAhead = contacts::detail::PartedReading::ParseAhead::kNever;
            TContactTable again;
            start = std::chrono::steady_clock::now();
            contacts::LoadContactsFile(in, again);
            readAtOnce = std::min(readAtOnce, Seconds(start));
            limits.minimumSize = SIZE_MAX;
            TContactTable plain;
            start = std::chrono::steady_clock::now();
            contacts::LoadContactsFile(in, plain);
            oneRead = std::min(oneRead, Seconds(start));
        }
        limits = saved;
    }

    start = std::chrono::steady_clock::now();
    contacts::SaveContactsFile(out, table);
    const double save = Seconds(start);

    // A save that must rewrite its book in place (a second link keeps it
    // from being replaced), under its journal, beside the atomic save of
    // the same book: alternately, best of three each.
    double atomic = 1e9, inPlace = 1e9;
    {
        const std::string link = std::string(out) + ".second-link";
        for (int i = 0; i < 3; ++i) {
            start = std::chrono::steady_clock::now();
            contacts::SaveContactsFile(out, table);
            atomic = std::min(atomic, Seconds(start));
            ::unlink(link.c_str());
            if (::link(out, link.c_str()) != 0)
                return 1;
            start = std::chrono::steady_clock::now();
            contacts::SaveContactsFile(out, table);
            inPlace = std::min(inPlace, Seconds(start));
            ::unlink(link.c_str());
        }
    }

    // One contact row deleted near the top and one added at the end: the
    // table work behind "Verwijderen" and "Nieuw contact".
    table.SetCurrentRow(1);
    start = std::chrono::steady_clock::now();
    table.DeleteCurrentRow();
    const double remove = Seconds(start);
    table.SetCell(0, table.RowCount() - 1, "Jan");
    start = std::chrono::steady_clock::now();
    table.AddContactRow();
    const double add = Seconds(start);

    // The same work without the file system: cutting and parsing bytes
    // already in memory, and formatting every line as a save of an edited
    // table does (a save copies unchanged loaded lines). Best of three.
    const std::string bytes = ReadBytes(in);
    double parse = 1e9, format = 1e9;
    for (int i = 0; i < 3; ++i) {
        TContactTable scratch;
        start = std::chrono::steady_clock::now();
        contacts::detail::LoadContactsBytes(bytes, scratch);
        parse = std::min(parse, Seconds(start));
        start = std::chrono::steady_clock::now();
        const std::string text = contacts::detail::FormattedContactsText(scratch);
        format = std::min(format, Seconds(start));
    }

    std::printf("file        %.1f MB, %d rows\n", megabytes, table.RowCount());
    std::printf("load        %.3f s  %.0f MB/s, %.2f x the floor\n", load, megabytes / load, load / floor);
    std::printf("floor       %.3f s  (one read and one scan for line ends)\n", floor);
    std::printf("load, parts parsed on one thread  %.3f s  (%.2f x the load)\n", readAtOnce, readAtOnce / load);
    std::printf("load, one read                    %.3f s  (%.2f x the load)\n", oneRead, oneRead / load);
    std::printf("save        %.3f s  %.0f MB/s\n", save, megabytes / save);
    std::printf("save in place  %.3f s  (%.2f x the atomic save, %.3f s; best of three)\n", inPlace,
                inPlace / atomic, atomic);
    std::printf("parse only  %.3f s  %.0f MB/s (bytes in memory)\n", parse, megabytes / parse);
    std::printf("format all  %.3f s  %.0f MB/s (every line formatted, into one string)\n", format, megabytes / format);
    std::printf("delete row  %.3f ms\n", remove * 1e3);
    std::printf("add row     %.3f ms\n", add * 1e3);
    std::printf("table       %.1f MB (%.2f x the file)\n", static_cast<double>(table.MemoryUsage()) / 1e6,
                static_cast<double>(table.MemoryUsage()) / static_cast<double>(st.st_size));
    std::printf("peak memory %.1f MB after load, %.1f MB at the end (%.1f MB before)\n", afterLoad / 1e3,
                PeakMemoryKiB() / 1e3, baseline / 1e3);
    return 0;
}

// Loads the file's bytes with every instruction set this machine has and
// compares the rows and the save text with the plain reference rules.
int Verify(const char *in)
{
    const std::string bytes = ReadBytes(in);
    const auto rows = reference::ContactRows(bytes);
    using contacts::detail::InstructionSet;
    int failures = 0;
    for (const auto set : {InstructionSet::kScalar, InstructionSet::kSse2, InstructionSet::kAvx2}) {
        if (!contacts::detail::Supports(set))
            continue;
        contacts::detail::ActiveInstructionSet() = set;
        TContactTable table;
        ShowTitles(table);
        const auto start = std::chrono::steady_clock::now();
        contacts::detail::LoadContactsBytes(bytes, table);
        const double parse = Seconds(start);
        bool same = table.RowCount() == std::max<int>(2, static_cast<int>(rows.size()) + 1);
        std::string expected;
        for (int r = 0; same && r < table.RowCount(); ++r) {
            std::array<std::string_view, 7> cells;
            for (int c = 0; c < 7; ++c) {
                cells[static_cast<std::size_t>(c)] = table.CellView(c, r);
                if (r > 0 && static_cast<std::size_t>(r) <= rows.size())
                    same = same && cells[static_cast<std::size_t>(c)] == rows[static_cast<std::size_t>(r) - 1][static_cast<std::size_t>(c)];
            }
            expected += reference::Line(cells);
        }
        same = same && contacts::detail::ContactsText(table) == expected;
        std::printf("%-7s parse %.3f s  %s\n", std::string(contacts::detail::InstructionSetName(set)).c_str(), parse,
                    same ? "agrees with the reference" : "DIFFERS from the reference");
        failures += same ? 0 : 1;
    }
    contacts::detail::ActiveInstructionSet() = contacts::detail::BestInstructionSet();
    return failures == 0 ? 0 : 1;
}

// The parts a load reads a file of size bytes in, as PartedRead counts them.
std::size_t PartsOfALoad(std::size_t size)
{
    const contacts::detail::PartedReading &limits = contacts::detail::Settings().partedReading;
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    const unsigned available
        = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : processors;
    if (size == 0 || size < limits.minimumSize || available < 2)
        return 1;
    const std::size_t most = std::min<std::size_t>(limits.mostParts ? limits.mostParts : std::max(2u, available),
                                                   contacts::detail::PartedRead::kMostParts);
    return std::clamp<std::size_t>(size / std::max<std::size_t>(1, limits.piece), 1, most);
}

int Floor(const char *in, const char *out)
{
    const int fd = ::open(in, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::cerr << "cannot read " << in << "\n";
        return 1;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // Fresh memory, on the pages the system gives unasked.
    void *const room = size ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                            : nullptr;
    if (room == MAP_FAILED)
        return 1;
    char *const bytes = static_cast<char *>(room);
    const std::size_t parts = PartsOfALoad(size);
    std::vector<std::thread> readers;
    std::vector<int> failed(parts, 0);
    for (std::size_t i = 0; i < parts; ++i)
        readers.emplace_back([&, i] {
            const std::size_t from = size / parts * i;
            const std::size_t to = i + 1 == parts ? size : size / parts * (i + 1);
            for (std::size_t pos = from; pos < to;) {
                const ssize_t n = ::pread(fd, bytes + pos, std::min<std::size_t>(to - pos, std::size_t(1) << 20),
                                          static_cast<off_t>(pos));
                if (n <= 0) {
                    failed[i] = 1;
                    return;
                }
                pos += static_cast<std::size_t>(n);
            }
        });
    for (std::thread &reader : readers)
        reader.join();
    ::close(fd);
    const int written = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (written < 0 || std::count(failed.begin(), failed.end(), 1) != 0)
        return 1;
    // Written the quickest way this machine has: writes of 64 KiB (larger
    // ones wait for large free blocks of the page cache where the host
    // takes those back), each 8 MiB handed on to the disk by a thread of
    // its own while the rest is written, so that the flush waits for the
    // last step only.
    constexpr std::size_t kWrite = std::size_t(64) << 10;
    constexpr std::size_t kStep = std::size_t(8) << 20;
    std::atomic<std::size_t> done{0};
    std::atomic<bool> finished{false};
    std::thread behind([&] {
        std::size_t handed = 0;
        while (!finished.load()) {
            const std::size_t upTo = done.load() / kStep * kStep;
            if (upTo > handed) {
                ::sync_file_range(written, static_cast<off_t>(handed), static_cast<off_t>(upTo - handed),
                                  SYNC_FILE_RANGE_WRITE);
                handed = upTo;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    });
    bool ok = true;
    for (std::size_t pos = 0; pos < size && ok;) {
        const ssize_t n = ::write(written, bytes + pos, std::min(kWrite, size - pos));
        ok = n > 0;
        pos += ok ? static_cast<std::size_t>(n) : 0;
        done.store(pos);
    }
    finished.store(true);
    behind.join();
    if (!ok || ::fsync(written) != 0 || ::close(written) != 0)
        return 1;
    if (size)
        ::munmap(room, size);
    return 0;
}

struct Run
{
    // Wall seconds, negative when the command failed; its peak resident
    // memory.
    double seconds = -1;
    long peakKiB = 0;
};

// Runs a command in a process of its own.
Run TimedProcess(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    Run run;
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    run.seconds = Seconds(start);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

// Runs a command in a process of its own and returns its wall seconds, or a
// negative number when it fails.
double TimedRun(const std::vector<std::string> &command)
{
    return TimedProcess(command).seconds;
}

struct Spread
{
    double median = 0, min = 0, max = 0;
};

Spread SpreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

void PrintSpread(const char *what, const Spread &s, const char *unit)
{
    std::printf("  %-24s %7.3f%s  (%.3f - %.3f, %+.0f %% / %+.0f %% of the median)\n", what, s.median, unit, s.min,
                s.max, (s.min / s.median - 1) * 100, (s.max / s.median - 1) * 100);
}

// The round trip beside the floor and beside copying the file, in turns,
// run by run: the fresh memory a load takes costs what the machine makes it
// cost right then, which an idle while can change.
int Versus(const char *self, const char *in, int runs, int gap)
{
    const std::string out = std::string(in) + ".versus-save.csv";
    const std::string copy = std::string(in) + ".versus-copy.csv";
    std::vector<std::string> roundTrip = {self, "replay", out};
    const char *loads = std::getenv("CONTACTS_BENCH_LOADS");
    for (int i = 0; i < std::max(1, loads ? std::atoi(loads) : 1); ++i)
        roundTrip.push_back(in);
    const std::vector<std::string> floor = {self, "floor", in, copy};
    const std::vector<std::string> copying = {"sh", "-c", "cp \"$0\" \"$1\" && sync", in, copy};
    struct stat st;
    // The file in the page cache for all, as after a first load.
    if (::stat(in, &st) != 0 || TimedRun(roundTrip) < 0) {
        std::cerr << "the round trip of " << in << " failed\n";
        return 1;
    }
    const double fileKiB = static_cast<double>(st.st_size) / 1024;
    std::printf("%s, %d runs each, large blocks on %s pages, %zu parts\n", in, runs,
                contacts::detail::HugePagesPay() ? "huge" : "small",
                PartsOfALoad(static_cast<std::size_t>(st.st_size)));
    for (const int pause : {0, gap}) {
        std::vector<double> trips, floors, copies, toFloor, toCopy, memory;
        for (int i = 0; i < runs; ++i) {
            ::unlink(out.c_str());
            ::sleep(static_cast<unsigned>(pause));
            const Run trip = TimedProcess(roundTrip);
            ::unlink(copy.c_str());
            ::sleep(static_cast<unsigned>(pause));
            const double least = TimedRun(floor);
            ::unlink(copy.c_str());
            ::sleep(static_cast<unsigned>(pause));
            const double copied = TimedRun(copying);
            if (trip.seconds < 0 || least < 0 || copied < 0) {
                std::cerr << "a run failed\n";
                return 1;
            }
            trips.push_back(trip.seconds);
            floors.push_back(least);
            copies.push_back(copied);
            toFloor.push_back(trip.seconds / least);
            toCopy.push_back(trip.seconds / copied);
            memory.push_back(static_cast<double>(trip.peakKiB) / fileKiB);
        }
        std::printf(pause ? "after %d s idle before each:\n" : "back to back:\n", pause);
        PrintSpread("round trip", SpreadOf(trips), " s");
        PrintSpread("floor", SpreadOf(floors), " s");
        PrintSpread("cp and sync", SpreadOf(copies), " s");
        PrintSpread("ratio to the floor", SpreadOf(toFloor), " x");
        PrintSpread("ratio to cp and sync", SpreadOf(toCopy), " x");
        PrintSpread("peak memory / file", SpreadOf(memory), " x");
    }
    ::unlink(out.c_str());
    ::unlink(copy.c_str());
    return 0;
}

// The mechanisms the environment switches off or changes (see the top).
void UseSettingsFromEnvironment()
{
    const auto off = [](const char *name) {
        const char *value = std::getenv(name);
        return value && std::string(value) == "0";
    };
    if (off("CONTACTS_BENCH_WRITE_BEHIND"))
        contacts::detail::Settings().writeBehind = false;
    if (const char *parts = std::getenv("CONTACTS_BENCH_PARTS"))
        contacts::detail::Settings().partedReading.mostParts = static_cast<unsigned>(std::max(1, std::atoi(parts)));
    const char *pages = std::getenv("CONTACTS_BENCH_PAGES");
    using contacts::detail::LargePages;
    if (pages && std::string(pages) == "huge")
        contacts::detail::Settings().largePages = LargePages::kHuge;
    else if (pages && std::string(pages) == "small")
        contacts::detail::Settings().largePages = LargePages::kSmall;
}

int Usage()
{
    std::cerr << "usage: contacts_bench generate ROWS OUT\n"
                 "       contacts_bench replay OUT IN...\n"
                 "       contacts_bench roundtrip IN OUT\n"
                 "       contacts_bench verify IN\n"
                 "       contacts_bench floor IN OUT\n"
                 "       contacts_bench versus [--pages huge|small] IN [RUNS [GAP_SECONDS]]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    UseSettingsFromEnvironment();
    try {
        if (command == "generate" && argc == 4)
            return Generate(std::strtol(argv[2], nullptr, 10), argv[3]);
        if (command == "versus" && argc >= 3) {
            int first = 2;
            if (std::string(argv[2]) == "--pages" && argc >= 4) {
                // For the round trips too, which this starts.
                ::setenv("CONTACTS_BENCH_PAGES", argv[3], 1);
                UseSettingsFromEnvironment();
                first = 4;
            }
            if (argc <= first)
                return Usage();
            const int runs = argc > first + 1 ? std::atoi(argv[first + 1]) : 8;
            const int gap = argc > first + 2 ? std::atoi(argv[first + 2]) : 10;
            return Versus(argv[0], argv[first], std::max(1, runs), std::max(0, gap));
        }
        if (command == "replay" && argc >= 4)
            return Replay(argv[2], argv + 3, argc - 3);
        if (command == "roundtrip" && argc == 4)
            return RoundTrip(argv[2], argv[3]);
        if (command == "floor" && argc == 4)
            return Floor(argv[2], argv[3]);
        if (command == "verify" && argc == 3)
            return Verify(argv[2]);
    } catch (const contacts::ContactsError &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return Usage();
}
