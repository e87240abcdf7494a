// Slot tools of the main window: the config builder and the free-slot finder.
#include "TForm1.h"

namespace tw {

void TForm1::Button17Click() {}
void TForm1::Button18Click() {}
void TForm1::Button19Click() {}
void TForm1::Button20Click() {}
void TForm1::Button21Click() {}
void TForm1::Button22Click() {}
void TForm1::Button23Click() {}
void TForm1::Button24Click() {}
void TForm1::Button25Click() {}
void TForm1::Button26Click() {}
void TForm1::Button27Click() {}
void TForm1::Button28Click() {}

} // namespace tw
