/*
 * Sorts pxdib's arguments in one pass into operands, options and the help flag, and throws
 * UsageError at the first option that does not fit the caller's table.
 */
#include "app/pxdib/PxDibOptions.h"

#include <algorithm>

namespace pixdrop {

CommandLine ParseCommandLine(std::span<const std::string> args, std::span<const KnownOption> known) {
    CommandLine line;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            line.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            line.help = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        // With no '=' equals is npos and substr takes the whole argument, so "--size=40" and
        // "--size" both give "--size".
        const std::string name = arg.substr(0, equals);
        const auto option =
            std::find_if(known.begin(), known.end(), [&](const KnownOption& o) { return o.name == name; });
        if (name.rfind("--", 0) != 0 || option == known.end()) throw UsageError{"unknown option '" + name + "'"};
        if (!option->takesValue) {
            if (equals != std::string::npos) throw UsageError{"option '" + name + "' takes no value"};
            line.options.emplace_back(name, "");
        } else if (equals != std::string::npos) {
            line.options.emplace_back(name, arg.substr(equals + 1));
        } else {
            if (i + 1 == args.size()) throw UsageError{"option '" + name + "' needs a value"};
            // The next argument is taken as the value whatever it looks like: in "--size -- a" the
            // value is "--", and options do not end there.
            line.options.emplace_back(name, args[++i]);
        }
    }
    return line;
}

}  // namespace pixdrop
