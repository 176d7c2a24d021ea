#pragma once

#include <QString>

#include <string>
#include <string_view>

// The table holds bytes; the window shows text. A cell is shown as UTF-8
// where it is valid UTF-8, and otherwise as Windows-1252, the code page of
// the older programs whose files it may come from.
QString CellToText(std::string_view bytes);

// Text typed by the user, as the bytes the table stores: UTF-8.
std::string TextToCell(const QString &text);

// A file name as the operating system takes it, and back.
std::string PathToBytes(const QString &path);
