#pragma once

#include <QImage>

// The application icon: a glossy pale sphere with an embossed grey swirl.
QImage DrawApplicationIcon(int size);

