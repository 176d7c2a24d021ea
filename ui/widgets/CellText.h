#pragma once

#include "TextEncoding.h"

#include <QString>

#include <string>
#include <string_view>

// The table holds bytes; the window shows text. Each book has one encoding,
// found as it loads (contacts::TextEncoding): UTF-8 when every cell is valid
// UTF-8 (a new, empty book too), and otherwise the 8-bit code page, shown
// and typed here as Windows-1252, the code page of the older programs its
// file may come from. Every cell is shown by it and typed text stored by it.

// A cell as shown.
QString CellToText(std::string_view bytes, contacts::TextEncoding encoding);

// Whether a book can hold the character at text[i] (with the low half
// after it, where it is the high half of a pair). Windows-1252 holds its
// 251 characters: the five bytes it leaves unassigned (81, 8D, 8F, 90, 9D)
// stand for the control characters of the same numbers, as Windows maps
// them, and the 27 other controls of U+0080 to U+009F, whose bytes are
// printable characters there, have none. UTF-8 holds every character, a
// half of a pair on its own not.
bool CanHold(contacts::TextEncoding encoding, const QString &text, qsizetype i);
// The same for one character of the first plane.
bool CanHold(contacts::TextEncoding encoding, QChar c);
// How many code units the character at text[i] takes (2 for a pair).
qsizetype CharacterLength(const QString &text, qsizetype i);

// Text as the bytes a book stores. Every character is one the book can hold
// (the fields refuse the others); any other would be left out.
std::string TextToCell(const QString &text, contacts::TextEncoding encoding);

// Bytes of unknown encoding, such as a message with a file name: UTF-8 where
// they are valid UTF-8, otherwise Windows-1252.
QString BytesToText(std::string_view bytes);

// A file name as the operating system takes it, and back.
std::string PathToBytes(const QString &path);
