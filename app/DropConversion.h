#pragma once

// The converter's one job: for every ".bmp" path in a list, a raw PPM file beside it.
// Free of any window code, so the command line, the window and the tests share it.

#include <exception>
#include <string>
#include <vector>

#include "pixdrop/image/RgbRows.h"
#include "pixdrop/platform/ShellDrop.h"

namespace px {
class TPxDIB;
}

namespace pixdrop {

struct OutputFailure {
    std::string OutputPath;
    std::string Reason;
};

struct DropOutcome {
    // Outputs that could not be written; the list went on after each of them.
    std::vector<OutputFailure> FailedOutputs;
    // The load or conversion error that ended the list, and the path it came from; null when the
    // whole list was handled.
    std::exception_ptr Error;
    std::string FailedPath;
};

// The extension rule: the last "." of the last path component, compared with ".bmp" ignoring case.
bool IsBmpPath(const std::string& path);
std::string PpmPathFor(const std::string& bmpPath);

// Writes the picture's rows as a PPM file through px::TOutputFile, with its rules. Raises
// px::EInOutError with the reason when it cannot.
void WritePpm(const px::TPxRgbRows& rows, const std::string& ppmPath);

// The paths of a drop in the order they were dropped. Each path's length is asked for first, so
// that no path is cut.
std::vector<std::string> DropPaths(px::HDROP drop);

// Converts the paths in order. The first file that cannot be loaded or converted ends the list;
// outputs written before it stay. An input whose output this drop has already written (a.bmp and
// a.BMP) is an output failure, and the first picture stays.
DropOutcome ConvertDrop(const std::vector<std::string>& paths);

}  // namespace pixdrop
