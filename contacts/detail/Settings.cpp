// The library's settings.

#include "detail/Settings.h"

#include "detail/MemoryBudget.h"

namespace contacts::detail {

// Builds the one shared settings object on the first call, memoryLeft already set, and returns it
// by reference.
LibrarySettings &Settings()
{
    static LibrarySettings settings = [] {
        LibrarySettings defaults;
        defaults.memoryLeft = SystemMemoryLeft;
        return defaults;
    }();
    return settings;
}

} // namespace contacts::detail
