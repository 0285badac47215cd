#pragma once

// What the application's exception display shows, the same on every desktop.

#include <exception>
#include <string>

namespace px {

// The message as shown: a "." is added when the last byte sorts after ".".
std::string ExceptionText(const std::string& message);
// What the exception display shows for error; empty for the silent EAbort.
std::string ExceptionDisplayText(const std::exception_ptr& error);

}  // namespace px
