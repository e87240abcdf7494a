#pragma once

namespace tw {

// Where a long command reports how far it is. Start sets the minimum to 0, the
// maximum to the number of steps and the position to 0; Step adds one.
// The gauge of the main window and the CLI's bar implement it.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void Start(int steps) = 0;
    virtual void Step() = 0;
};

// For callers that do not show progress.
class NullProgress final : public Progress {
public:
    void Start(int) override {}
    void Step() override {}
};

} // namespace tw
