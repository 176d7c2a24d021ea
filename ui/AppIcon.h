#pragma once

#include <QIcon>
#include <QImage>

// The application icon: a glossy pale sphere with an embossed grey swirl.
QImage DrawApplicationIcon(int size);
// The icon in the sizes from 16 to 256 pixels.
QIcon ApplicationIcon();
