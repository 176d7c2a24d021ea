#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// Long work (the load or the save of a large book) on a thread of its own,
// while the program's windows stay alive: they are drawn again as the
// window system asks, timers run, and input to them (the mouse, the
// keyboard, a screen reader's actions) waits until the work is done, as it
// waited while the work held the event loop; the busy pointer shows
// meanwhile. The caller waits for the work and then goes on, as it did
// when the work ran in its place.
//
// The work may read what the windows draw from, but changes nothing they
// draw from: what it makes is taken over by the caller once it returns.

// Runs work apart and returns once it has ended; rethrows what it threw.
void RunApart(const std::function<void()> &work);

// The same, returning what work returns.
template <class Work>
auto RunInBackground(Work &&work) -> std::invoke_result_t<Work &>
{
    using Result = std::invoke_result_t<Work &>;
    if constexpr (std::is_void_v<Result>) {
        RunApart(work);
    } else {
        std::optional<Result> result;
        RunApart([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

// Whether background work runs now.
bool BackgroundWorkRuns();

// Calls done once the background work that runs now has ended and its
// caller went on; at once when none runs.
void AfterBackgroundWork(std::function<void()> done);
