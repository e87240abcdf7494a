#include "TCGauge.h"

#include <QPainter>

#include <algorithm>

namespace tw {

TCGauge::TCGauge(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int TCGauge::PercentDone() const
{
    if (m_max == m_min)
        return 0;
    const long long done = static_cast<long long>(m_progress) - m_min;
    return static_cast<int>(done * 100 / (static_cast<long long>(m_max) - m_min));
}

void TCGauge::SetMinValue(int value)
{
    if (value == m_min || value > m_max)
        return;
    const int before = PercentDone();
    m_min = value;
    m_progress = std::max(m_progress, m_min);
    Changed(before);
}

void TCGauge::SetMaxValue(int value)
{
    if (value == m_max || value <= m_min)
        return;
    const int before = PercentDone();
    m_max = value;
    m_progress = std::min(m_progress, m_max);
    Changed(before);
}

void TCGauge::SetProgress(int value)
{
    value = std::clamp(value, m_min, m_max);
    if (value == m_progress)
        return;
    const int before = PercentDone();
    m_progress = value;
    Changed(before);
}

void TCGauge::Start(int steps)
{
    SetMinValue(0);
    SetMaxValue(steps);
    SetProgress(0);
}

void TCGauge::Step()
{
    AddProgress(1);
}

void TCGauge::Changed(int percentBefore)
{
    if (PercentDone() != percentBefore)
        repaint();
}

void TCGauge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect frame = rect();
    const QRect inside = frame.adjusted(1, 1, -1, -1);
    const int percent = PercentDone();
    const int barWidth = static_cast<int>(static_cast<long long>(inside.width()) * percent / 100);
    const QRect bar(inside.left(), inside.top(), barWidth, inside.height());
    const QRect rest(inside.left() + barWidth, inside.top(), inside.width() - barWidth, inside.height());
    const QString text = QString::number(percent) + QLatin1Char('%');

    painter.setPen(QColor(128, 128, 128));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));

    // The number is drawn twice, each time clipped to one side of the bar's
    // end, so it stays readable where the bar runs through it.
    painter.fillRect(rest, Qt::white);
    painter.setClipRect(rest);
    painter.setPen(Qt::black);
    painter.drawText(inside, Qt::AlignCenter, text);

    painter.setClipRect(bar);
    painter.fillRect(bar, Qt::black);
    painter.setPen(Qt::white);
    painter.drawText(inside, Qt::AlignCenter, text);
}

} // namespace tw
