#pragma once

#include "common/Progress.h"

#include <string>

namespace tw::cli {

// Draws a bar on stderr when stderr is a terminal, and nothing otherwise. Like
// the window's gauge it redraws only when the whole percentage changes.
class TerminalProgress final : public Progress {
public:
    TerminalProgress();
    ~TerminalProgress() override;
    void Start(int steps) override;
    void Step() override;
    // Writes line (without its line break) on stderr on a line of its own; on
    // a terminal the bar is cleared first and drawn again below the line.
    void Note(const std::string& line);
    // The same for a line of the command's output on stdout.
    void Output(const std::string& line);

private:
    void Draw();
    void Clear();
    void Redraw();

    bool m_enabled;
    bool m_drawn = false;
    int m_max = 0;
    int m_position = 0;
    int m_percent = -1;
};

} // namespace tw::cli
