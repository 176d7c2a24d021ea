#pragma once

// A book's text encoding, as a load finds it and a save keeps it, and the
// UTF-8 check behind it (the windows use both).

#include "detail/Utf8.h"

namespace contacts {

using TextEncoding = detail::TextEncoding;
using detail::IsValidUtf8;

} // namespace contacts
