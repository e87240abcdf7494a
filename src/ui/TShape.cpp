#include "TShape.h"

#include <QPainter>

namespace tw {

TShape::TShape(ColourValue brush, QWidget* parent) : QWidget(parent), m_brush(brush) {}

void TShape::SetBrushColour(ColourValue colour)
{
    if (colour == m_brush)
        return;
    m_brush = colour;
    update();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBrush(QColor(static_cast<int>(RedOf(m_brush)), static_cast<int>(GreenOf(m_brush)),
                            static_cast<int>(BlueOf(m_brush))));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace tw
