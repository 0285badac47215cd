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

// The arguments are quoted one by one; output is captured in files of dir. Standard input is the
// file input, or empty.
CommandOutcome RunCommand(const std::string& program, const std::vector<std::string>& args, const TempDir& dir,
                          const std::string& input = "/dev/null");

}  // namespace pxtest
