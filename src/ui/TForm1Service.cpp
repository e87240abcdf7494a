// Commands of the main window that use the encoding service: the session,
// encode jobs, finished files and the public library account.
#include "TForm1.h"

namespace tw {

void TForm1::Button1Click() {}
void TForm1::Button5Click() {}
void TForm1::Button6Click() {}
void TForm1::Button7Click() {}
void TForm1::Button9Click() {}
void TForm1::Button10Click() {}
void TForm1::Button32Click() {}
void TForm1::NMFTP1Connect() {}
void TForm1::NMFTP1Disconnect() {}
void TForm1::NMFTP1ListItem(const QString&) {}

} // namespace tw
