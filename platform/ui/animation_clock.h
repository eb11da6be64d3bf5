#pragma once

#include <memory>

namespace veloran::ui {

// For tests: while it exists, Qt's animations (the animator's fades and
// slides) move only when advance() is called, by exactly that much time.
class ManualAnimationClock {
public:
    ManualAnimationClock();
    ~ManualAnimationClock();
    ManualAnimationClock(const ManualAnimationClock&) = delete;
    ManualAnimationClock& operator=(const ManualAnimationClock&) = delete;

    void advance(double seconds);

private:
    struct Driver;
    std::unique_ptr<Driver> m_driver;
};

} // namespace veloran::ui
