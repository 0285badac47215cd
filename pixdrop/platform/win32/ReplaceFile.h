#pragma once

// Swapping a written file in for an existing one, apart from the output writer so that what a
// failure leaves can be tried on real files.

#include <string>

namespace px {

// ReplaceFileW with the old file moved to backup on the way and deleted once the swap is done.
// Sharing and access violations, which scanners and the indexer cause for a moment after a file
// is closed, are tried again for about a second. Returns 0, or the last error with the old file
// under target unless putting it back failed (then it is under backup).
unsigned long ReplaceKeepingTarget(const std::wstring& target, const std::wstring& replacement,
                                   const std::wstring& backup);

// Puts back what ReplaceFileW left on failing with error: the old file moved to backup returns to
// target; a copy of it there is deleted. False when the old file could not return and is still at
// backup.
bool RestoreReplaced(unsigned long error, const std::wstring& target, const std::wstring& backup);

}  // namespace px
