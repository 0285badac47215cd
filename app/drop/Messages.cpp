/*
 * Turns errors, names and exit states into text and status codes for the standard streams. Report
 * joins its three parts and passes the whole line through Printable before adding the line break,
 * so a newline inside a file name cannot split a message. FinishOutput belongs at the very end of
 * a run, since it judges everything written to standard output so far.
 */
#include "app/drop/Messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pixdrop/platform/Process.h"

namespace pixdrop {

namespace {

// The byte's bits split as 2, 3 and 3: 0x1B gives 0, 3 and 3, hence \033.
void Escape(std::string& out, unsigned char byte) {
    const char escape[5] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7)), '\0'};
    out += escape;
}

}  // namespace

std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Behind the last byte next is 0, outside 0x80 to 0x9F, so a final lone 0xC2 is copied
        // unchanged.
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F) {
            Escape(out, byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // The C1 controls as UTF-8 encodes them; some terminals obey them too.
            Escape(out, byte);
            Escape(out, next);
            ++i;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

void Report(std::string_view program, std::string_view subject, std::string_view message) {
    std::string line;
    line.append(program).append(": ").append(subject).append(": ").append(message);
    px::PrintText(stderr, Printable(line) + "\n");
}

int FinishOutput(std::string_view program, int status) {
    // The error flag stays set after a failed write, so an earlier failure counts even when this
    // flush succeeds.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno;
    std::string line;
    line.append(program).append(": write error");
    if (error != 0) line.append(": ").append(std::strerror(error));
    line += "\n";
    std::fputs(line.c_str(), stderr);
    // A status that already tells of a failure is kept.
    return status == 0 ? 1 : status;
}

}  // namespace pixdrop
