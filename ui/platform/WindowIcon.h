#pragma once

#include <QIcon>

// The application icon for the windows, from the images drawn at build time
// in the sizes windows use; each is read when first shown.
QIcon ApplicationIcon();
