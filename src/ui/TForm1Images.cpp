// Image preparation commands of the main window: the image list, the picture
// view and the pixel retouch.
#include "TForm1.h"

namespace tw {

void TForm1::Button2Click() {}
void TForm1::Button3Click() {}
void TForm1::Button4Click() {}
void TForm1::Button13Click() {}
void TForm1::Button14Click() {}
void TForm1::Button15Click() {}
void TForm1::Button16Click() {}
void TForm1::Button34Click() {}
void TForm1::ListBox1Click() {}
void TForm1::Image1MouseDown(int, int) {}

} // namespace tw
