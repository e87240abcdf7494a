#include "TerminalProgress.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#define tw_isatty _isatty
#define tw_fileno _fileno
#else
#include <unistd.h>
#define tw_isatty isatty
#define tw_fileno fileno
#endif

namespace tw::cli {

TerminalProgress::TerminalProgress() : m_enabled(tw_isatty(tw_fileno(stderr)) != 0) {}

TerminalProgress::~TerminalProgress()
{
    if (m_drawn)
        std::fputc('\n', stderr);
}

void TerminalProgress::Start(int steps)
{
    if (steps > 0)
        m_max = steps;
    m_position = 0;
    m_percent = -1;
    Draw();
}

void TerminalProgress::Step()
{
    if (m_position < m_max)
        ++m_position;
    Draw();
}

void TerminalProgress::Clear()
{
    if (m_drawn) {
        std::fprintf(stderr, "\r%*s\r", 47, "");
        std::fflush(stderr);
    }
}

void TerminalProgress::Redraw()
{
    if (m_drawn) {
        m_percent = -1;
        Draw();
    }
}

void TerminalProgress::Note(const std::string& line)
{
    Clear();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    Redraw();
}

void TerminalProgress::Output(const std::string& line)
{
    Clear();
    std::cout << line << '\n';
    // On a terminal the line must be out before the bar is drawn below it.
    if (m_drawn)
        std::cout.flush();
    Redraw();
}

void TerminalProgress::Draw()
{
    if (!m_enabled)
        return;
    const int percent = m_max > 0 ? static_cast<int>(static_cast<long long>(m_position) * 100 / m_max) : 0;
    if (percent == m_percent)
        return;
    m_percent = percent;
    constexpr int width = 40;
    char bar[width + 1];
    for (int i = 0; i < width; ++i)
        bar[i] = i < percent * width / 100 ? '#' : '.';
    bar[width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
    std::fflush(stderr);
    m_drawn = true;
}

} // namespace tw::cli
