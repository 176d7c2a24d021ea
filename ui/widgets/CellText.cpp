#include "widgets/CellText.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// Windows-1252 for the bytes 0x80 to 0x9F; the five unassigned bytes keep
// their Latin-1 code points, as Windows itself maps them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsAscii(std::string_view bytes)
{
    for (unsigned char c : bytes)
        if (c >= 0x80)
            return false;
    return true;
}

QString FromLatin1(std::string_view bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString FromCp1252(std::string_view bytes)
{
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar *out = text.data();
    for (unsigned char c : bytes)
        *out++ = (c >= 0x80 && c < 0xA0) ? QChar(kCp1252High[c - 0x80]) : QChar(c);
    return text;
}

// Any invalid sequence (none in a UTF-8 book) is shown as U+FFFD; a leading
// byte-order mark stays a character of the text.
QString FromUtf8(std::string_view bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The byte of a character in Windows-1252, or -1 where it has none.
int ToCp1252(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c)
            return 0x80 + i;
    return -1;
}

} // namespace

QString CellToText(std::string_view bytes, contacts::TextEncoding encoding)
{
    if (IsAscii(bytes))
        return FromLatin1(bytes);
    return encoding == contacts::TextEncoding::kUtf8 ? FromUtf8(bytes) : FromCp1252(bytes);
}

qsizetype CharacterLength(const QString &text, qsizetype i)
{
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
}

bool CanHold(contacts::TextEncoding encoding, const QString &text, qsizetype i)
{
    // A whole pair lies past the first plane: only UTF-8 holds it.
    if (CharacterLength(text, i) == 2)
        return encoding == contacts::TextEncoding::kUtf8;
    return CanHold(encoding, text[i]);
}

bool CanHold(contacts::TextEncoding encoding, QChar c)
{
    if (encoding == contacts::TextEncoding::kEightBit)
        return ToCp1252(c.unicode()) >= 0;
    return !c.isSurrogate();
}

std::string TextToCell(const QString &text, contacts::TextEncoding encoding)
{
    std::string bytes;
    if (encoding == contacts::TextEncoding::kUtf8) {
        QString held;
        held.reserve(text.size());
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype length = CharacterLength(text, i);
            if (CanHold(encoding, text, i))
                held.append(QStringView(text).mid(i, length));
            i += length;
        }
        return held.toStdString();
    }
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        const int b = ToCp1252(c.unicode());
        if (b >= 0)
            bytes += static_cast<char>(b);
    }
    return bytes;
}

QString BytesToText(std::string_view bytes)
{
    if (IsAscii(bytes))
        return FromLatin1(bytes);
    return contacts::IsValidUtf8(bytes) ? FromUtf8(bytes) : FromCp1252(bytes);
}

std::string PathToBytes(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}
