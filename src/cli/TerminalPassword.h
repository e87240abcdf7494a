#pragma once

#include <optional>
#include <string>

namespace tw::cli {

// True when standard input is a terminal, so a user can be asked.
bool StdinIsTerminal();

// Writes prompt on stderr and reads one line from the terminal on standard
// input with its echo switched off (and back on afterwards, also when Ctrl-C
// ends the program meanwhile). The line ending is not part of the answer.
// nullopt at end of input (Ctrl-D) or when the terminal cannot be read.
std::optional<std::string> AskPasswordOnTerminal(const std::string& prompt);

} // namespace tw::cli
