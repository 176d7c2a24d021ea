#pragma once

#include "ContactTable.h"

#include <QString>

#include <string>
#include <string_view>

// The table holds bytes; the window shows text. A cell is shown as UTF-8
// where it is valid UTF-8, and otherwise as Windows-1252, the code page of
// the older programs whose files it may come from.
QString CellToText(std::string_view bytes);

// Text typed by the user, as the bytes the table stores: UTF-8.
std::string TextToCell(const QString &text);

// How a book stores the text typed into it: a book read as Windows-1252
// (any of its cells not valid UTF-8) stays in that code page, a UTF-8 book
// stays UTF-8.
enum class BookEncoding { Utf8, Windows1252 };

bool IsValidUtf8(std::string_view bytes);
// Whether any cell of the table, the header row included, is not valid UTF-8.
BookEncoding EncodingOf(const contacts::TContactTable &table);

// Typed text as the bytes a book of that encoding stores: Windows-1252 where
// the book is and every character of the text exists there, UTF-8 otherwise.
std::string TextToCell(const QString &text, BookEncoding encoding);

// A file name as the operating system takes it, and back.
std::string PathToBytes(const QString &path);
