#pragma once

// What `pxdib info` says about a file: how it is stored, then what it loads as.

#include <string>
#include <vector>

#include "pixdrop/format/BmpHeaders.h"

namespace px {
class TPxDIB;
}

namespace pixdrop {

// One line a fact, "name: value", as far as the file's first bytes tell; rewritten says that the
// header is read in its 40-byte form.
std::vector<std::string> DescribeStored(const px::StoredLayout& layout, bool rewritten);

// The lines of a picture once loaded.
std::vector<std::string> DescribeLoaded(px::TPxDIB& dib);

}  // namespace pixdrop
