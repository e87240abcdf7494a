#pragma once

// The process's peak resident memory, for the memory checks of tests and the
// benchmarks (Linux /proc; elsewhere the reads give -1 and the reset false).

#include <fstream>
#include <string>

namespace twtest {

// Peak resident memory of this process in KiB since the last ResetPeakMemory,
// or -1 where /proc does not say.
inline long PeakMemoryKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Starts the peak afresh from the present size; false where the system does
// not allow it, so a check that needs the reset can skip.
inline bool ResetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

} // namespace twtest
