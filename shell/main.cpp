#include "shell/app_main.h"

#include <csignal>

int main(int argc, char** argv)
{
    // A reader that stops reading (`Veloran | head`) must not end the
    // program: trace output ignores write errors.
    std::signal(SIGPIPE, SIG_IGN);
    return veloran::shell::runApplication(argc, argv);
}
