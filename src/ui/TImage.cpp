#include "TImage.h"

#include <QMouseEvent>
#include <QPainter>

namespace tw {

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(QImage picture)
{
    m_picture = std::move(picture);
    FitToPicture();
    update();
}

void TImage::FitToPicture()
{
    if (m_autoSize && !m_picture.isNull())
        resize(m_picture.size());
}

void TImage::SetAutoSize(bool on)
{
    m_autoSize = on;
    FitToPicture();
}

void TImage::SetStretch(bool on)
{
    m_stretch = on;
    update();
}

void TImage::SetViewSize(int width, int height)
{
    resize(width, height);
    FitToPicture();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    if (m_stretch) {
        // Pixels drawn as blocks, without smoothing: the colour under the
        // pointer is then a colour of the picture, the one a press picks.
        painter.drawImage(rect(), m_picture);
    } else {
        painter.drawImage(0, 0, m_picture);
    }
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    emit MouseDown(at.x(), at.y());
}

} // namespace tw
