#pragma once

// What the main window's construction in TForm1.cpp and its controls' layout
// in TForm1Layout.cpp share; no other file includes it.

#include <QRect>
#include <QString>
#include <QWidget>

namespace tw {

// A control under parent, named (the tests find it by that name) and placed at
// its fixed geometry.
template <class Widget>
Widget* Make(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

} // namespace tw
