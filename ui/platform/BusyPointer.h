#pragma once

// The busy pointer over the program's windows for as long as an object of
// it lives: for long work, such as the load or the save of a large book
// (see BackgroundWork). It is shown at once, and the pointer before comes
// back on every path out, an error's included.
class BusyPointer
{
public:
    BusyPointer();
    BusyPointer(const BusyPointer &) = delete;
    BusyPointer &operator=(const BusyPointer &) = delete;
    ~BusyPointer();
};
