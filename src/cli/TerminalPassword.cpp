#include "TerminalPassword.h"

#include <cstdio>
#include <iterator>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <termios.h>
#include <unistd.h>
#endif

namespace tw::cli {

namespace {

#ifdef _WIN32

class EchoOff {
public:
    EchoOff()
    {
        m_input = GetStdHandle(STD_INPUT_HANDLE);
        m_changed = GetConsoleMode(m_input, &m_mode) && SetConsoleMode(m_input, m_mode & ~ENABLE_ECHO_INPUT);
    }
    ~EchoOff()
    {
        if (m_changed)
            SetConsoleMode(m_input, m_mode);
    }

private:
    HANDLE m_input = nullptr;
    DWORD m_mode = 0;
    bool m_changed = false;
};

#else

// The terminal's settings before the echo went off, for the signal handler:
// a user who presses Ctrl-C at the prompt gets a terminal that echoes again.
termios g_saved;
volatile std::sig_atomic_t g_echoOff = 0;
// Not SIGTSTP: a stopped prompt keeps its echo off, so the rest of the password
// is not shown when the job goes on.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreEchoAndEnd(int signal)
{
    if (g_echoOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class EchoOff {
public:
    EchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &g_saved) != 0)
            return;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            struct sigaction action = {};
            action.sa_handler = RestoreEchoAndEnd;
            sigemptyset(&action.sa_mask);
            sigaction(kEndingSignals[i], &action, &m_previous[i]);
        }
        termios quiet = g_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        g_echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        m_armed = true;
    }
    ~EchoOff()
    {
        if (!m_armed)
            return;
        if (g_echoOff)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        g_echoOff = 0;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &m_previous[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool m_armed = false;
    struct sigaction m_previous[std::size(kEndingSignals)] = {};
};

#endif

} // namespace

bool StdinIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

std::optional<std::string> AskPasswordOnTerminal(const std::string& prompt)
{
    std::string line;
    bool read = false;
    {
        const EchoOff quiet;
        std::cerr << prompt << std::flush;
        read = static_cast<bool>(std::getline(std::cin, line));
    }
#ifdef _WIN32
    std::cerr << '\n'; // the console echoed no line break either
#else
    if (!read)
        std::cerr << '\n'; // Ctrl-D ends no line of its own
#endif
    if (!read)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace tw::cli
