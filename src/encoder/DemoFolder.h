#pragma once

#include <filesystem>
#include <string>

namespace tw {

// The demo working folder: the five folders; in IMAGES four bitmaps drawn here
// (a sword on magenta, a 44 x 44 grass land tile, a 64 x 64 brick texture, a
// small scroll gump); in mulfiles a small client made up here (three index and
// data pairs, every slot free except a shield item at x04000, the grass at
// x00003, the bricks at texture 2 and the scroll at gump x0000A, encoded and
// patched with the program's own codec and patch run); patch/art.txt with the
// line the walk-through adds, "x04001 sword.item", and ENCODED/sword.item, the
// sword encoded here, so that list patches from the start; and tilewright.ini naming
// the user ID "demo" and a service on 127.0.0.1:port. Nothing comes from a
// real client. The same folder every time.

inline constexpr const char* kDemoUser = "demo";

// Makes the demo in folder, which must not exist or be empty (it is made when
// missing). Throws tw::Error "<folder> is not empty; nothing done" or the
// error of the write that failed; a failed run removes what it made.
void MakeDemoFolder(const std::filesystem::path& folder, int port);

} // namespace tw
