#pragma once

#include <stdexcept>
#include <string>

namespace contacts::detail {

// An error of the address book: its message is what the error box shows.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace contacts::detail
