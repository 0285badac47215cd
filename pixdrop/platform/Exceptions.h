#pragma once

#include <exception>
#include <string>
#include <utility>

namespace px {

// Base of every failure the library raises; what() is the message shown to the user.
class Exception : public std::exception {
public:
    explicit Exception(std::string message, bool outOfResources = false)
        : message_(std::move(message)), outOfResources_(outOfResources) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    // Refused for want of what finished work gives back (room on the disk, open files, memory),
    // so the same operation may succeed once others are done.
    bool OutOfResources() const noexcept { return outOfResources_; }

private:
    std::string message_;
    bool outOfResources_;
};

#define PX_DECLARE_EXCEPTION(Name, Base) \
    class Name : public Base {           \
    public:                              \
        using Base::Base;                \
    };

// Silent: ends an operation without a message.
PX_DECLARE_EXCEPTION(EAbort, Exception)
PX_DECLARE_EXCEPTION(EOutOfMemory, Exception)
PX_DECLARE_EXCEPTION(EOutOfResources, EOutOfMemory)
PX_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
PX_DECLARE_EXCEPTION(EInvalidOperation, Exception)
PX_DECLARE_EXCEPTION(EConvertError, Exception)
// The clipboard could not be opened, or would not take data.
PX_DECLARE_EXCEPTION(EClipboardException, Exception)
// A file operation the system refused; the message is the system's reason.
PX_DECLARE_EXCEPTION(EInOutError, Exception)
PX_DECLARE_EXCEPTION(EStreamError, Exception)
PX_DECLARE_EXCEPTION(EReadError, EStreamError)
PX_DECLARE_EXCEPTION(EWriteError, EStreamError)
PX_DECLARE_EXCEPTION(EFOpenError, EStreamError)

}  // namespace px
