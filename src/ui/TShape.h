#pragma once

#include "common/Colour.h"

#include <QWidget>

namespace tw {

// A colour swatch: a rectangle with a black outline, filled with its brush colour.
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(ColourValue brush = kBlack, QWidget* parent = nullptr);

    ColourValue BrushColour() const { return m_brush; }
    void SetBrushColour(ColourValue colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColourValue m_brush;
};

} // namespace tw
