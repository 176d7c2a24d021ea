#pragma once

#include <QIcon>
#include <QImage>

// The application icon: a glossy pale sphere with an embossed grey swirl.
QImage DrawApplicationIcon(int size);
// The icon in every size of kIconSizes.
QIcon ApplicationIcon();
