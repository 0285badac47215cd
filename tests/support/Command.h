#pragma once

// Runs one of the project's programs as a user would, capturing what it says.

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace pxtest {

struct CommandOutcome {
    int status;
    std::string out;
    std::string err;
};

// The arguments reach the program one by one, as given; its exit status and what it writes are
// returned. dir may hold what the capture needs. Standard input is the file input, or empty.
// Standard output comes back byte for byte; standard error, a text stream, with lines ending "\n"
// where Windows ends them with CRLF.
CommandOutcome RunCommand(const std::string& program, const std::vector<std::string>& args, const TempDir& dir,
                          const std::string& input = "");

}  // namespace pxtest
