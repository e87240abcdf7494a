#pragma once

#include "common/Error.h"

namespace tw {

// Thrown out of a wait that TNMFTP::Abandon or its destructor ended. Whoever
// shows errors lets it pass silently: the user asked for it by closing.
class FtpAbandoned : public Error {
public:
    FtpAbandoned() : Error("The transfer was abandoned") {}
};

} // namespace tw
