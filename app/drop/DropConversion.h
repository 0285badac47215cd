#pragma once

// The converter's one job: for every ".bmp" path in a list, a raw PPM file beside it.
// Free of any window code, so the command line, the window and the tests share it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/drop/Messages.h"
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
    // The first load or conversion error, which ended the list unless it was to go on, and the
    // path it came from; null when every input was converted.
    std::exception_ptr Error;
    std::string FailedPath;
    // Inputs that could not be converted, the first one included.
    std::size_t FailedInputs = 0;
};

// How the command line asks for more than a drop does; a drop takes the defaults.
struct DropOptions {
    // An input that cannot be converted does not end the list.
    bool KeepGoing = false;
    // Where the outputs go; empty for beside their inputs.
    std::string OutputFolder;
    // Told of every failure as it happens, in the list's order: the path concerned and the reason.
    std::function<void(const std::string& path, const std::string& reason)> OnFailure;
    // Told of every path that is passed over for its name.
    std::function<void(const std::string& path)> OnSkipped;
};

// The extension rule: the last "." of the last path component, compared ignoring case.
bool HasExtension(const std::string& path, const char* extension);
bool IsBmpPath(const std::string& path);
// The output's path: the name with .ppm for its extension, in outputFolder when one is given.
std::string PpmPathFor(const std::string& bmpPath, const std::string& outputFolder = {});

// Writes the picture's rows as a PPM file through px::TOutputFile, with its rules. Raises
// px::EInOutError with the reason when it cannot.
void WritePpm(const px::TPxRgbRows& rows, const std::string& ppmPath);
// The same bytes, handed to write in blocks of whole rows.
void WritePpm(const px::TPxRgbRows& rows, const std::function<void(const std::uint8_t*, std::size_t)>& write);

// The paths of a drop in the order they were dropped. Each path's length is asked for first, so
// that no path is cut.
std::vector<std::string> DropPaths(px::HDROP drop);

// Converts the paths in order. The first file that cannot be loaded or converted ends the list
// (unless options ask to keep going); outputs written before it stay. An input whose output this
// drop has already written (a.bmp and a.BMP) is an output failure, and the first picture stays.
DropOutcome ConvertDrop(const std::vector<std::string>& paths, const DropOptions& options = {});

// A drop on the window: its paths converted and the handle released, however that ends. Returns
// what the window's one box for the drop says: the error that ended it, then the outputs that
// could not be written; empty when all went well.
std::string HandleDrop(px::HDROP drop);

}  // namespace pixdrop
