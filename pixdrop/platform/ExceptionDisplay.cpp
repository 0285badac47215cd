/*
 * Turns a captured exception into the text shown to the user, rethrowing it to learn its type. The
 * pointer must hold an exception, since rethrowing a null one is undefined.
 */
#include "pixdrop/platform/ExceptionDisplay.h"

#include "pixdrop/platform/Exceptions.h"

namespace px {

std::string ExceptionText(const std::string& message) {
    // Compared unsigned, so a final UTF-8 byte of 0x80 or more also gets a ".", while "!" and ")"
    // sort lower and get none.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string ExceptionDisplayText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        // Caught ahead of std::exception, its base, which would otherwise show a message.
        return "";
    } catch (const std::exception& e) {
        return ExceptionText(e.what());
    } catch (...) {
        return ExceptionText("Unknown error");
    }
}

}  // namespace px
