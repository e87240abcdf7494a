#pragma once

#include <QImage>
#include <QWidget>

namespace tw {

// A picture view. With AutoSize on (the start) the view takes the picture's own
// size and shows it pixel for pixel; with Stretch on the picture is scaled to
// fill the view without keeping its proportions. The view has no scroll bars:
// what lies outside its parent is not visible.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    const QImage& Picture() const { return m_picture; }
    // Replaces the picture; in AutoSize the view takes its size.
    void SetPicture(QImage picture);

    bool AutoSize() const { return m_autoSize; }
    bool Stretch() const { return m_stretch; }
    // Switching AutoSize on sizes the view to the picture at once.
    void SetAutoSize(bool on);
    void SetStretch(bool on);
    // Sets the view's size; in AutoSize a picture keeps it at the picture's size.
    void SetViewSize(int width, int height);

signals:
    // A press of any mouse button, at (x, y) in the view's own coordinates.
    void MouseDown(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void FitToPicture();

    QImage m_picture;
    bool m_autoSize = true;
    bool m_stretch = false;
};

} // namespace tw
