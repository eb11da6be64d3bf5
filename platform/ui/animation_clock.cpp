#include "platform/ui/animation_clock.h"

#include <QAnimationDriver>
#include <QCoreApplication>

namespace veloran::ui {

struct ManualAnimationClock::Driver : QAnimationDriver {
    qint64 elapsed() const override { return m_elapsed; }
    // Qt adds this clock's time to when it started the driver.
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }
    void step(qint64 ms)
    {
        m_elapsed += ms;
        advance();
    }
    qint64 m_elapsed = 0;
};

ManualAnimationClock::ManualAnimationClock() : m_driver(std::make_unique<Driver>())
{
    m_driver->install();
}

ManualAnimationClock::~ManualAnimationClock()
{
    m_driver->uninstall();
}

void ManualAnimationClock::advance(double seconds)
{
    // Animations register with Qt's timer through posted calls, which post
    // calls of their own.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents();
    // In steps, so that each animation sees the times in between.
    qint64 left = static_cast<qint64>(seconds * 1000.0 + 0.5);
    while (left > 0) {
        const qint64 step = left < 16 ? left : 16;
        m_driver->step(step);
        left -= step;
    }
}

} // namespace veloran::ui
