#pragma once

#include "common/Progress.h"

#include <QWidget>

namespace tw {

// The progress gauge: a horizontal bar, black on white, with the whole
// percentage done in its middle. Progress stays between MinValue and MaxValue;
// a MaxValue not above MinValue (0 after Start(0)) is ignored and the previous
// maximum stays. Whenever the whole percentage changes the gauge repaints at
// once, so it moves even while a command keeps the event loop from running.
class TCGauge : public QWidget, public tw::Progress {
    Q_OBJECT
public:
    explicit TCGauge(QWidget* parent = nullptr);

    int MinValue() const { return m_min; }
    int MaxValue() const { return m_max; }
    int Progress() const { return m_progress; }
    void SetMinValue(int value);
    void SetMaxValue(int value);
    void SetProgress(int value);
    void AddProgress(int value) { SetProgress(m_progress + value); }

    // (Progress - MinValue) * 100 / (MaxValue - MinValue), truncated; 0 when
    // MaxValue equals MinValue.
    int PercentDone() const;

    // tw::Progress: MinValue 0, MaxValue steps, Progress 0; then one more.
    void Start(int steps) override;
    void Step() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Repaints when the percentage differs from before.
    void Changed(int percentBefore);

    int m_min = 0;
    int m_max = 100;
    int m_progress = 0;
};

} // namespace tw
