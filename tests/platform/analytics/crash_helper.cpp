// Starts the analytics service with crash reports and
// then dies of SIGSEGV, or of abort() when asked with "abort".
#include "platform/analytics/analytics.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    using namespace veloran::analytics;
    start(applicationSecret(), {Service::analytics, Service::crashReports});
    if (argc > 1 && std::strcmp(argv[1], "abort") == 0)
        std::abort();
    // A real fault would be caught first by the sanitizers' own checks.
    std::raise(SIGSEGV);
    return 0;
}
