/*
 * Turns the ".bmp" paths of a list into binary PPM files, one after another. ConvertDrop drives
 * the work: for each such path it derives the output name, checks it against the outputs of the
 * same run, loads the picture into one reused image and hands its rows to WritePpm. Input and
 * output failures are kept apart, because only an input failure can end the list. Failures go into
 * the returned outcome and, as they happen, to the callback if one is set. DropPaths makes such a
 * list from a drop handle.
 */
#include "app/DropConversion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/FileNames.h"
#include "pixdrop/platform/OutputFile.h"

namespace pixdrop {

namespace {

constexpr std::size_t kWriteChunk = 1 << 18;

}  // namespace

bool IsBmpPath(const std::string& path) { return px::AnsiCompareText(".bmp", px::ExtractFileExt(path)) == 0; }

std::string PpmPathFor(const std::string& bmpPath, const std::string& outputFolder) {
    const std::string ppm = px::ChangeFileExt(bmpPath, ".ppm");
    if (outputFolder.empty()) return ppm;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    // With the folder "/out", "/in/a.bmp" becomes "/out/a.ppm".
    const std::string name = ppm.substr(ppm.find_last_of('/') + 1);
    return outputFolder.back() == '/' ? outputFolder + name : outputFolder + '/' + name;
}

void WritePpm(const px::TPxRgbRows& rows, const std::string& ppmPath) {
    px::TOutputFile file(ppmPath);
    WritePpm(rows, [&](const std::uint8_t* data, std::size_t size) { file.Write(data, size); });
    file.Commit();
}

void WritePpm(const px::TPxRgbRows& rows, const std::function<void(const std::uint8_t*, std::size_t)>& write) {
    const std::int32_t width = rows.Width();
    const std::int32_t height = rows.Height();
    char header[64];
    const int headerLength = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);

    // Whole rows go out in blocks of about kWriteChunk bytes, the first one behind the header.
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    // At least one row, however wide, and no more than the picture has. At a width of 100 a row is
    // 300 bytes, and 262144 / 300 gives 873 rows to a block.
    const std::size_t rowsPerBlock =
        std::min<std::size_t>(std::max<std::size_t>(1, kWriteChunk / rowBytes), static_cast<std::size_t>(height));
    std::vector<std::uint8_t> block(sizeof header + rowBytes * rowsPerBlock);
    std::memcpy(block.data(), header, static_cast<std::size_t>(headerLength));
    std::size_t used = static_cast<std::size_t>(headerLength);
    for (std::int32_t y = 0; y < height; ++y) {
        // For 100 x 1000 the 16 header bytes and 873 rows use 261916 of the block's 261964 bytes.
        // The 48 left hold no whole row, so the block goes out and the next starts at 0.
        if (block.size() - used < rowBytes) {
            write(block.data(), used);
            used = 0;
        }
        rows.Read(y, block.data() + used);
        used += rowBytes;
    }
    // The loop writes only when the next row does not fit, so the last block is still pending
    // here.
    write(block.data(), used);
}

std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::vector<std::string> DropPaths(px::HDROP drop) {
    const std::uint32_t count = px::DragQueryFile(drop, px::kDragQueryCount, nullptr, 0);
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string path(px::DragQueryFile(drop, i, nullptr, 0), '\0');
        // The length leaves out the terminating zero, but the buffer size has to count it; it
        // lands on the string's own terminator.
        px::DragQueryFile(drop, i, path.data(), static_cast<std::uint32_t>(path.size() + 1));
        paths.push_back(std::move(path));
    }
    return paths;
}

DropOutcome ConvertDrop(const std::vector<std::string>& paths, const DropOptions& options) {
    DropOutcome outcome;
    const auto failed = [&](const std::string& path, const std::string& reason) {
        if (options.OnFailure) options.OnFailure(path, reason);
    };
    px::TPxDIB image;
    // What this drop has written, and from where: a second input that maps onto one of them (a.bmp
    // and a.BMP) must not silently replace the first one's picture.
    std::vector<std::pair<px::TFileIdentity, std::string>> written;
    for (const std::string& path : paths) {
        if (!IsBmpPath(path)) {
            if (options.OnSkipped) options.OnSkipped(path);
            continue;
        }
        const std::string output = PpmPathFor(path, options.OutputFolder);
        // Compared by file identity rather than by name, so two paths that lead to one file are
        // recognised.
        const std::optional<px::TFileIdentity> existing = px::IdentifyFile(output);
        const auto earlier = existing ? std::find_if(written.begin(), written.end(),
                                                     [&](const auto& entry) { return entry.first == *existing; })
                                      : written.end();
        if (earlier != written.end()) {
            outcome.FailedOutputs.push_back({output, "Already written from " + earlier->second + "; not overwritten"});
            failed(output, outcome.FailedOutputs.back().Reason);
            continue;
        }
        std::optional<px::TPxRgbRows> rows;
        try {
            image.LoadFromFile(path);
            rows.emplace(image);
        } catch (...) {
            // Only the first input error is kept; with KeepGoing later ones are still counted and
            // reported.
            if (!outcome.Error) {
                outcome.Error = std::current_exception();
                outcome.FailedPath = path;
            }
            ++outcome.FailedInputs;
            failed(path, MessageOf(std::current_exception()));
            if (!options.KeepGoing) break;
            continue;
        }
        try {
            WritePpm(*rows, output);
            // Asked again after the write, as the file may not have existed before it.
            if (const auto identity = px::IdentifyFile(output)) written.emplace_back(*identity, path);
        } catch (const std::exception& e) {
            outcome.FailedOutputs.push_back({output, e.what()});
            failed(output, e.what());
        }
    }
    return outcome;
}

}  // namespace pixdrop
