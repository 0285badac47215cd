#pragma once

// pxdib's command line: options as --name=value or --name value, anywhere among the operands until
// "--", after which everything is an operand; -h and --help ask for help.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pixdrop {

// A mistake on the command line, said in one line and followed by where to find help; status 2.
struct UsageError {
    std::string message;
};

struct KnownOption {
    std::string_view name;  // with its dashes: "--size"
    bool takesValue;
};

struct CommandLine {
    std::vector<std::pair<std::string, std::string>> options;  // in the order given; "" for a flag
    std::vector<std::string> operands;
    bool help = false;
};

// Raises UsageError for an option not in known, a value missing or given to a flag. "-" is an
// operand (standard output where an output is meant).
CommandLine ParseCommandLine(std::span<const std::string> args, std::span<const KnownOption> known);

}  // namespace pixdrop
