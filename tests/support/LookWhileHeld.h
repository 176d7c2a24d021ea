#pragma once

#include "WorkGate.h"

#include <QObject>
#include <QTimer>

#include <functional>

// Looks at the program from its event loop while a load or a save waits at
// HeldWork(): once as the work is first held, once more `ticks` looks of
// 5 ms later, and then lets the work go.
class LookWhileHeld
{
public:
    LookWhileHeld(int ticks, std::function<void()> held, std::function<void()> later)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this, ticks, held = std::move(held), later = std::move(later)] {
            if (m_step == 0 && HeldWork().Entered()) {
                m_step = 1;
                held();
            } else if (m_step >= 1 && ++m_step == ticks) {
                later();
                Done();
            }
        });
    }
    ~LookWhileHeld() { Done(); }
    LookWhileHeld(const LookWhileHeld &) = delete;
    LookWhileHeld &operator=(const LookWhileHeld &) = delete;

    void Start() { m_timer.start(); }
    // Stops looking and lets the work go, should it still wait.
    void Done()
    {
        m_timer.stop();
        HeldWork().Open();
    }

private:
    QTimer m_timer;
    int m_step = 0;
};
