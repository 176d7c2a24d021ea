#pragma once

#include <QFont>

#include <thread>

// "MS Sans Serif" at 11 pixels, the windows' font; where it is missing a
// plain sans-serif face of about its width (fontconfig's default sans-serif
// is much wider than the captions were drawn for).
QFont WindowFont(bool bold = false);

// "Book Antiqua" bold at 13 pixels, the details panel's labels; where it is
// missing URW's Palatino-like P052.
QFont LabelFont(bool italic = false);

// Reads the system's font configuration on a thread of its own while the
// application object is made: parsing fontconfig's configuration files is
// most of what the first text of the window would otherwise wait for.
// Wait() before the first font is used; the destructor waits too.
class FontConfigurationWarmUp
{
public:
    FontConfigurationWarmUp();
    ~FontConfigurationWarmUp();
    FontConfigurationWarmUp(const FontConfigurationWarmUp &) = delete;
    FontConfigurationWarmUp &operator=(const FontConfigurationWarmUp &) = delete;

    void Wait();

private:
    std::thread m_thread;
};
