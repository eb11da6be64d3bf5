#pragma once

#include <QApplication>

namespace veloran::test {

// One QApplication for the test process, made on first use and kept.
inline void ensureQtApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "veloran-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

} // namespace veloran::test
