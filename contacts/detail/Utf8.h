#pragma once

// What the bytes of a book's cells say about their encoding. The file holds
// bytes with no mark of their encoding; a book whose every cell is valid
// UTF-8 is taken as UTF-8, any other as the older 8-bit code page.

#include <string_view>

namespace contacts::detail {

enum class TextEncoding {
    kUtf8,     // every cell valid UTF-8, ASCII alone included
    kEightBit, // some cell not valid UTF-8
};

// Whether bytes are valid UTF-8: no overlong forms, no surrogates, nothing
// past U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view bytes);

} // namespace contacts::detail
