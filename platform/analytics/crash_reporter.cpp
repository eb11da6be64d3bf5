#include "platform/analytics/crash_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace veloran::analytics {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kMaxPath = 4096;

// Filled before the handlers go in; the handler only reads them.
char g_reportPath[kMaxPath];
struct sigaction g_previous[NSIG];

void writeText(int fd, const char* text)
{
    size_t size = std::strlen(text);
    while (size > 0) {
        ssize_t n = ::write(fd, text, size);
        if (n <= 0)
            return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

void writeNumber(int fd, int value)
{
    char digits[16];
    char* p = digits + sizeof digits;
    *--p = '\0';
    unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0)
        *--p = '-';
    writeText(fd, p);
}

// Async-signal-safe only: open, write, backtrace_symbols_fd, close, sigaction, raise.
void onFatalSignal(int signal)
{
    int fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, "signal ");
        writeNumber(fd, signal);
        writeText(fd, "\n");
        void* frames[64];
        int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    ::sigaction(signal, &g_previous[signal], nullptr);
    ::raise(signal);
}

} // namespace

void installCrashHandler(const std::string& reportPath)
{
    if (reportPath.size() >= kMaxPath)
        return;
    std::memcpy(g_reportPath, reportPath.c_str(), reportPath.size() + 1);

    // backtrace() loads its unwinder on first use, which is not safe inside a
    // handler: do it now.
    void* frames[4];
    (void)::backtrace(frames, 4);

    // A stack of its own, so that a stack overflow can still be reported.
    static std::vector<char> alternate(std::max<size_t>(SIGSTKSZ, 64 * 1024));
    stack_t stack{};
    stack.ss_sp = alternate.data();
    stack.ss_size = alternate.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = &onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int signal : kSignals)
        ::sigaction(signal, &action, &g_previous[signal]);
}

} // namespace veloran::analytics
