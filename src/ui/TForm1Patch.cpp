// The patch commands of the main window and the buttons that open the patch
// lists in the user's editor.
#include "TForm1.h"

namespace tw {

void TForm1::Button8Click() {}
void TForm1::Button11Click() {}
void TForm1::Button12Click() {}

void TForm1::Button29Click()
{
    OpenTarget(".\\patch\\art.txt");
}

void TForm1::Button30Click()
{
    OpenTarget(".\\patch\\texture.txt");
}

void TForm1::Button31Click()
{
    OpenTarget(".\\patch\\gump.txt");
}

} // namespace tw
