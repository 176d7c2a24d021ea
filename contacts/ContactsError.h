#pragma once

#include "detail/Error.h"

namespace contacts {

// An error of the address book: its message is what the error box shows.
using ContactsError = detail::Error;

} // namespace contacts
