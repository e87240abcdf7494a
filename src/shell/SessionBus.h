#pragma once

namespace tw {

// Where no D-Bus session bus runs, the D-Bus libraries start one of their own
// the first time anything in the process asks for it ("autolaunch" through
// dbus-launch, with X11): a bus daemon left behind, and on a desktop possibly
// a dialog. Qt asks on its own at start-up (the accessibility bridge looks for
// the accessibility bus, the platform theme for a global menu), so the
// program decides before Qt starts.

// True when a session bus can be reached without starting one: the address
// variable names one, or a systemd user session has its socket in
// XDG_RUNTIME_DIR. False where the program itself put the no-bus address.
bool SessionBusRunning();

// Called before the QApplication is made: where no session bus runs, gives
// DBUS_SESSION_BUS_ADDRESS, for this process, an address no transport takes
// ("disabled:"), so every D-Bus client in it fails at once instead of starting
// a bus. A bus the user has is left alone. Programs the process starts get the
// environment as the user gave it (ForChildProcess).
void KeepDBusFromStartingABus();

// For the span of a call that starts another program (opening a document or a
// web page): the environment is the user's own, without the no-bus address.
class ForChildProcess {
public:
    ForChildProcess();
    ~ForChildProcess();
    ForChildProcess(const ForChildProcess&) = delete;
    ForChildProcess& operator=(const ForChildProcess&) = delete;

private:
    bool m_removed = false;
};

} // namespace tw
