// Loads a contacts file through the main window's load command up to the
// first painted grid, next to the bare load into a table, in turns, and
// prints both.
//
//   window_bench FILE [ROUNDS [GESTURE_ROUNDS]]
//
// The gestures on the loaded book are timed GESTURE_ROUNDS times over (one
// by default), and the median of each is printed.
#include "widgets/ContactGrid.h"
#include "widgets/Controls.h"
#include "ContactsFile.h"
#include "detail/Settings.h"
#include "dialogs/Prompts.h"
#include "Unit1.h"
#include "widgets/PlainField.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Picks the file in the load dialog and reports errors on stderr.
class FilePrompts : public Prompts
{
public:
    explicit FilePrompts(QString file) : m_file(std::move(file)) {}
    void ShowMessage(QWidget *, const QString &) override {}
    Answer Confirm(QWidget *, const QString &) override { return Answer::No; }
    void ShowError(const QString &text) override
    {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
        std::exit(1);
    }
    QString AskLoadFileName(QWidget *) override { return m_file; }
    QString AskSaveFileName(QWidget *) override { return QString(); }

private:
    QString m_file;
};

double Millis(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_bench FILE [ROUNDS [GESTURE_ROUNDS]]\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // CONTACTS_BENCH_PAGES=huge or small puts the book's large blocks on
    // those pages, as for contacts_bench.
    using contacts::detail::LargePages;
    const QByteArray pages = qgetenv("CONTACTS_BENCH_PAGES");
    if (pages == "huge")
        contacts::detail::Settings().largePages = LargePages::kHuge;
    else if (pages == "small")
        contacts::detail::Settings().largePages = LargePages::kSmall;
    QApplication app(argc, argv);
    const std::string file = argv[1];
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    const int gestureRounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 1);

    // Bare and window loads take turns, so that neither comes to memory the
    // other has left in a worse state.
    std::vector<double> bare, window, paint;
    for (int i = 0; i < rounds; ++i) {
        {
            contacts::TContactTable table;
            const auto start = std::chrono::steady_clock::now();
            contacts::LoadContactsFile(file, table);
            bare.push_back(Millis(std::chrono::steady_clock::now() - start));
        }
        FilePrompts prompts(QString::fromLocal8Bit(file.c_str()));
        TForm1 form(prompts);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return 1;
        QApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        form.BitBtn6Click(form.BitBtn6);
        const auto loaded = std::chrono::steady_clock::now();
        // What the user waits for: the grid painted with the new rows.
        form.StringGrid1->viewport()->repaint();
        form.StringGrid1->horizontalHeader()->viewport()->repaint();
        const auto painted = std::chrono::steady_clock::now();
        window.push_back(Millis(painted - start));
        paint.push_back(Millis(painted - loaded));
        if (form.Table().RowCount() < 2)
            return 1;
    }
    // What the window adds is taken round by round, so that a round where
    // the system was slower for both loads weighs as little as any other.
    std::vector<double> added;
    for (int i = 0; i < rounds; ++i)
        added.push_back((window[i] - bare[i]) / bare[i] * 100.0);
    std::printf("bare load      %8.1f ms\n", Median(bare));
    std::printf("window load    %8.1f ms (to the first painted grid)\n", Median(window));
    std::printf("window adds    %8.1f %% (median of the rounds)\n", Median(added));
    // The part of it that does not vary with the system's memory: from the
    // end of the load command to the painted grid.
    std::printf("first paint    %8.2f ms (after the load command)\n", Median(paint));

    // Gestures on the loaded book, each up to the painted grid.
    FilePrompts prompts(QString::fromLocal8Bit(file.c_str()));
    TForm1 form(prompts);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    form.BitBtn6Click(form.BitBtn6);
    QWidget *grid = form.StringGrid1;
    grid->setFocus();
    // The load's own first paint, and whatever else waits, before the
    // gestures are timed.
    QApplication::processEvents();
    form.StringGrid1->viewport()->repaint();
    // Each gesture's times, in the order they were first taken.
    std::vector<std::pair<const char *, std::vector<double>>> times;
    std::size_t next = 0;
    auto timed = [&](const char *what, auto &&gesture) {
        const auto start = std::chrono::steady_clock::now();
        gesture();
        form.StringGrid1->viewport()->repaint();
        const double took = Millis(std::chrono::steady_clock::now() - start);
        if (next == times.size())
            times.push_back({what, {}});
        times[next++].second.push_back(took);
    };
    const auto commitAs = [&](const QString &firstName) {
        form.Edit1->setText(firstName);
        form.Edit2->setText("Jansen");
        form.Edit3->setText("Laan 1");
        form.Edit4->setText("Ede");
        form.BitBtn4Click(form.BitBtn4);
    };
    for (int round = 0; round < gestureRounds; ++round) {
        next = 0;
        timed("End", [&] { QTest::keyClick(grid, Qt::Key_End); });
        timed("Page Up", [&] { QTest::keyClick(grid, Qt::Key_PageUp); });
        timed("Home", [&] { QTest::keyClick(grid, Qt::Key_Home); });
        timed("Down", [&] { QTest::keyClick(grid, Qt::Key_Down); });
        timed("Verwijderen", [&] { form.BitBtn3Click(form.BitBtn3); });
        timed("End", [&] { QTest::keyClick(grid, Qt::Key_End); });
        timed("Nieuw contact", [&] { form.BitBtn1Click(form.BitBtn1); });
        timed("commit", [&] { commitAs("Jan"); });
        // Text past ASCII, stored by the encoding the load found.
        form.BitBtn1Click(form.BitBtn1);
        timed("commit \xC3\xAB", [&] { commitAs(QString::fromUtf8("Zo\xC3\xAB")); });
    }
    for (const auto &[what, took] : times)
        std::printf("%-14s %8.2f ms\n", what, Median(took));
    return 0;
}
