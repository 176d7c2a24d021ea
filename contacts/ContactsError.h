#pragma once

#include <stdexcept>
#include <string>

namespace contacts {

// An error of the address book: its message is what the error box shows.
class ContactsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace contacts
