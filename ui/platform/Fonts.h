#pragma once

#include <QFont>

// "MS Sans Serif" at 11 pixels, the windows' font; where it is missing a
// plain sans-serif face of about its width (fontconfig's default sans-serif
// is much wider than the captions were drawn for).
QFont WindowFont(bool bold = false);

// "Book Antiqua" bold at 13 pixels, the details panel's labels; where it is
// missing URW's Palatino-like P052.
QFont LabelFont(bool italic = false);
