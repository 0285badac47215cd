/*
 * Runs a program through the shell with both output streams sent to files in dir, then reads those
 * files back. Calls sharing a dir overwrite each other's captures.
 */
#include "Command.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pxtest {

namespace {

// Inside single quotes only the quote itself is special: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

CommandOutcome RunCommand(const std::string& program, const std::vector<std::string>& args, const TempDir& dir,
                          const std::string& input) {
    std::string command = Quoted(program);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    command +=
        " >" + Quoted(dir / ".out") + " 2>" + Quoted(dir / ".err") + " <" + Quoted(input.empty() ? "/dev/null" : input);
    const int raw = std::system(command.c_str());
    // -1 means the shell did not exit normally; a program it cannot find gives 127.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir / ".out"), Slurp(dir / ".err")};
}

}  // namespace pxtest
