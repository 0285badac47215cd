#pragma once

// What the programs say on their standard streams.

#include <exception>
#include <string>
#include <string_view>

namespace pixdrop {

// What an error says.
std::string MessageOf(const std::exception_ptr& error);

// text with control bytes written as octal escapes (ESC as \033), so that a file name cannot
// move the cursor, recolour or retitle the terminal that shows it.
std::string Printable(std::string_view text);

// "PROGRAM: SUBJECT: MESSAGE" on standard error, made printable.
void Report(std::string_view program, std::string_view subject, std::string_view message);

// Flushes standard output at the end of a run: a write error there (a full disk, a closed pipe)
// is reported and makes a successful status 1.
int FinishOutput(std::string_view program, int status);

}  // namespace pixdrop
