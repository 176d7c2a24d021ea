/*
 * Lets GoogleTest show Qt values in failed comparisons; it finds these overloads by
 * argument-dependent lookup, so they stay in the global namespace beside Qt's types.
 */
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure messages for the Qt types the tests compare.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *out << (i ? ", " : "");
        PrintTo(list[i], out);
    }
    *out << '}';
}

// Position, then size: 30 wide and 40 high at 10,20 prints as 10,20 30x40.
inline void PrintTo(const QRect &r, std::ostream *out)
{
    *out << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

inline void PrintTo(const QMargins &m, std::ostream *out)
{
    *out << m.left() << ',' << m.top() << ',' << m.right() << ',' << m.bottom();
}

inline void PrintTo(const QPoint &p, std::ostream *out)
{
    *out << p.x() << ',' << p.y();
}
