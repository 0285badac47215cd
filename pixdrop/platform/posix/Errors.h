#pragma once

#include <cerrno>

namespace px {

// The errors that finished work may cure by giving back what it holds.
inline bool IsOutOfResources(int error) {
    return error == ENOSPC || error == EDQUOT || error == EMFILE || error == ENFILE || error == ENOMEM;
}

}  // namespace px
