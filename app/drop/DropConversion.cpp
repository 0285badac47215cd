#include "app/drop/DropConversion.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/drop/PpmRows.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/ExceptionDisplay.h"
#include "pixdrop/platform/FileNames.h"
#include "pixdrop/platform/FileSystemPath.h"
#include "pixdrop/platform/OutputFile.h"
#include "pixdrop/platform/Process.h"

namespace pixdrop {

bool HasExtension(const std::string& path, const char* extension) {
    return px::AnsiCompareText(px::ExtractFileExt(path), extension) == 0;
}

bool IsBmpPath(const std::string& path) { return HasExtension(path, ".bmp"); }

std::string PpmPathFor(const std::string& bmpPath, const std::string& outputFolder) {
    const std::string ppm = px::ChangeFileExt(bmpPath, ".ppm");
    if (outputFolder.empty()) return ppm;
    return px::JoinPath(outputFolder, px::ExtractFileName(ppm));
}

void WritePpm(const px::TPxRgbRows& rows, const std::string& ppmPath) {
    px::TOutputFile file(ppmPath);
    WritePpm(rows, [&](const std::uint8_t* data, std::size_t size) { file.Write(data, size); });
    file.Commit();
}

void WritePpm(const px::TPxRgbRows& rows, const std::function<void(const std::uint8_t*, std::size_t)>& write) {
    WriteRows(rows, write);
}

std::vector<std::string> DropPaths(px::HDROP drop) {
    const std::uint32_t count = px::DragQueryFile(drop, px::kDragQueryCount, nullptr, 0);
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string path(px::DragQueryFile(drop, i, nullptr, 0), '\0');
        px::DragQueryFile(drop, i, path.data(), static_cast<std::uint32_t>(path.size() + 1));
        paths.push_back(std::move(path));
    }
    return paths;
}

namespace {

// One input converted ahead of its turn: everything but giving the output its name.
struct Prepared {
    bool ready = false;
    // The output is no plain file (a device, a FIFO, a file rewritten in place): it is written at
    // its turn, so that nothing lands out of order or after the error that ends the list.
    bool atItsTurn = false;
    std::exception_ptr inputError;
    std::unique_ptr<px::TOutputFile> file;  // written, not named yet
    std::exception_ptr outputError;
};

// What work raised, if anything.
template <typename Work>
std::exception_ptr Caught(const Work& work) {
    try {
        work();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

// A failure for want of what finished outputs give back (room, open files, memory): worth trying
// again at its turn, alone.
bool IsShortOfResources(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const px::EOutOfMemory&) {
        return true;
    } catch (const px::Exception& e) {
        return e.OutOfResources();
    } catch (...) {
        return false;
    }
}

// Where a path's links lead: the folder that holds the final name, and that name. Writing a path
// replaces what stands there, whichever of the paths that lead there it was given.
struct Place {
    px::TFileIdentity folder;
    std::filesystem::path name;
    bool operator==(const Place&) const = default;
};

std::optional<Place> PlaceOf(const std::string& path) {
    std::error_code error;
    const std::filesystem::path final = std::filesystem::canonical(px::FileSystemPath(path), error);
    if (error) return std::nullopt;
    const auto folderIdentity = px::IdentifyFile(px::PathText(final.parent_path()));
    if (!folderIdentity) return std::nullopt;
    return Place{*folderIdentity, final.filename()};
}

// For each output whose links lead to where an input of the list lies, the reason it is refused;
// "" for the others. Writing it would replace the picture itself (a.ppm a link to a.bmp, or
// a.bmp a link to a.ppm). Another hard link of an input is a name of its own: it is replaced and
// the input keeps its bytes.
std::vector<std::string> OutputsOntoInputs(const std::vector<std::string>& paths, const std::string& outputFolder) {
    std::vector<std::pair<Place, const std::string*>> inputs;
    for (const std::string& path : paths)
        if (IsBmpPath(path))
            if (auto place = PlaceOf(path)) inputs.emplace_back(std::move(*place), &path);
    std::vector<std::string> refusals(paths.size());
    for (std::size_t index = 0; index < paths.size(); ++index) {
        if (!IsBmpPath(paths[index])) continue;
        const auto place = PlaceOf(PpmPathFor(paths[index], outputFolder));
        if (!place) continue;
        const auto input =
            std::find_if(inputs.begin(), inputs.end(), [&](const auto& in) { return in.first == *place; });
        if (input != inputs.end()) refusals[index] = "Is the input " + *input->second + "; not overwritten";
    }
    return refusals;
}

bool IsPlainTarget(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(px::FileSystemPath(path), error);
    return status.type() == std::filesystem::file_type::not_found || std::filesystem::is_regular_file(status);
}

// Makes path's rows, loading it into image unless they are to be read from the file as they are
// written (asWritten); the error raised instead, if any.
std::exception_ptr LoadRows(px::TPxDIB& image, const std::string& path, std::optional<px::TPxRgbRows>& rows,
                            bool asWritten) {
    return Caught([&] {
        if (asWritten) {
            rows.emplace(image, path);
            return;
        }
        image.LoadFromFile(path);
        rows.emplace(image);
    });
}

// Rows that may be read from the input's file while the output is written: what the reading raises
// is the input's failure, not the output's.
class InputRows {
public:
    explicit InputRows(const px::TPxRgbRows& rows) : rows_(rows) {}

    std::int32_t Width() const { return rows_.Width(); }
    std::int32_t Height() const { return rows_.Height(); }
    void Read(std::int32_t y, std::uint8_t* rgb) const {
        try {
            rows_.Read(y, rgb);
        } catch (...) {
            error_ = std::current_exception();
            throw;
        }
    }
    std::exception_ptr Error() const { return error_; }

private:
    const px::TPxRgbRows& rows_;
    mutable std::exception_ptr error_;
};

Prepared Prepare(px::TPxDIB& image, const std::string& path, const std::string& output) {
    Prepared prepared;
    prepared.ready = true;
    if (!IsPlainTarget(output)) {
        prepared.atItsTurn = true;
        return prepared;
    }
    // An output that appears only once it is whole can be written while the input is still read: an
    // input that fails halfway leaves nothing.
    std::optional<px::TPxRgbRows> rows;
    prepared.inputError = LoadRows(image, path, rows, true);
    if (prepared.inputError) return prepared;
    const InputRows input(*rows);
    prepared.outputError = Caught([&] {
        auto file = std::make_unique<px::TOutputFile>(output);
        if (!file->AllOrNothing()) {
            prepared.atItsTurn = true;
            return;
        }
        WriteRows(input, [&](const std::uint8_t* data, std::size_t size) { file->Write(data, size); });
        // The wait for the disk is taken here, side by side, rather than in the turns.
        file->Flush();
        prepared.file = std::move(file);
    });
    if (input.Error()) {
        prepared.inputError = input.Error();
        prepared.outputError = nullptr;
    }
    return prepared;
}

// Converts the inputs of a list on threads of their own, a few ahead of the one whose turn it is.
// At most two pictures are held at once; what is made after the list has ended is discarded.
class Ahead {
public:
    Ahead(const std::vector<std::string>& paths, const std::string& outputFolder,
          const std::vector<std::string>& refusals)
        : paths_(paths),
          outputFolder_(outputFolder),
          refusals_(refusals),
          slots_(paths.size()),
          aheadOfTurn_(AheadAllowed()) {
        const auto inputs = std::count_if(paths.begin(), paths.end(), IsBmpPath);
        const unsigned threads = std::min(kThreads, std::thread::hardware_concurrency());
        if (inputs < 2 || threads < 2 || aheadOfTurn_ < 2) return;
        // The signals that end the program go to the thread that gives the outputs their names,
        // which holds them off while it does.
        const px::TTerminationHold startedWithout;
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    }

    ~Ahead() { Stop(); }

    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;

    bool Working() const { return !threads_.empty(); }

    // From here on every input is converted at its turn, alone; what was done ahead is given up,
    // and with it the open files and the room on the disk it held.
    void Alone() {
        Stop();
        threads_.clear();
        for (std::size_t index = turn_; index < slots_.size(); ++index) slots_[index] = Prepared{};
    }

    // The input at index, converted; its turn has come.
    Prepared Take(std::size_t index, px::TPxDIB& image) {
        if (threads_.empty()) return PrepareAt(index, image);
        std::unique_lock guard(lock_);
        awaited_ = index;
        ready_.wait(guard, [&] { return slots_[index].ready; });
        Prepared prepared = std::move(slots_[index]);
        turn_ = index + 1;
        const bool wake = waiting_ != 0;
        guard.unlock();
        if (wake) room_.notify_one();
        return prepared;
    }

private:
    static constexpr unsigned kThreads = 2;
    // Inputs done ahead hold an open file each, not their pictures: enough of them that the threads
    // seldom wait on the turns, with small files above all.
    static constexpr std::size_t kAheadOfTurn = 32;
    // Files the program keeps for itself: its standard streams, the input and output at the turn.
    static constexpr std::size_t kFilesKept = 16;

    // As many as the files the program may open allow: an output done ahead holds one, a thread an
    // input and an output besides; half of what is left, so that the limit is never near.
    static std::size_t AheadAllowed() {
        const std::size_t files = px::OpenFilesAllowed();
        return files <= kFilesKept + 2 * kThreads ? 0 : std::min(kAheadOfTurn, (files - kFilesKept - 2 * kThreads) / 2);
    }

    void Stop() {
        {
            const std::lock_guard guard(lock_);
            stopping_ = true;
        }
        room_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    Prepared PrepareAt(std::size_t index, px::TPxDIB& image) const {
        const std::string& path = paths_[index];
        // An output refused at its turn needs no work before it.
        if (IsBmpPath(path) && refusals_[index].empty()) return Prepare(image, path, PpmPathFor(path, outputFolder_));
        Prepared passed;
        passed.ready = true;
        return passed;
    }

    void Work() {
        px::TPxDIB image;
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock guard(lock_);
                ++waiting_;
                room_.wait(guard, [&] { return stopping_ || next_ == paths_.size() || next_ < turn_ + aheadOfTurn_; });
                --waiting_;
                if (stopping_ || next_ == paths_.size()) return;
                index = next_++;
            }
            Prepared prepared = PrepareAt(index, image);
            bool awaited = false;
            {
                const std::lock_guard guard(lock_);
                slots_[index] = std::move(prepared);
                awaited = index == awaited_;
            }
            // Only the input whose turn it is can be waited for.
            if (awaited) ready_.notify_one();
        }
    }

    const std::vector<std::string>& paths_;
    const std::string& outputFolder_;
    const std::vector<std::string>& refusals_;
    std::mutex lock_;
    std::condition_variable ready_;  // an input is done
    std::condition_variable room_;   // the turn has moved on
    int waiting_ = 0;                // threads waiting for room
    std::size_t awaited_ = 0;        // the input the turns wait for
    std::vector<Prepared> slots_;
    const std::size_t aheadOfTurn_;
    std::size_t next_ = 0;  // the next input a thread takes
    std::size_t turn_ = 0;  // the input whose turn it is
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// How an input's turn ended.
struct Landing {
    std::exception_ptr inputError;
    std::exception_ptr outputError;

    bool ShortOfResources() const { return IsShortOfResources(inputError ? inputError : outputError); }
};

// An input at its turn: what was prepared for it given its name, or the conversion done now.
Landing Land(Prepared prepared, px::TPxDIB& image, const std::string& path, const std::string& output,
             px::TFolderFlushes& folders) {
    if (prepared.atItsTurn) {
        std::optional<px::TPxRgbRows> rows;
        // Such an output takes what is written at once: the input is read whole first.
        if (std::exception_ptr error = LoadRows(image, path, rows, false)) return {error, nullptr};
        return {nullptr, Caught([&] { WritePpm(*rows, output); })};
    }
    if (prepared.inputError || prepared.outputError) return {prepared.inputError, prepared.outputError};
    return {nullptr, Caught([&] { prepared.file->Commit(&folders); })};
}

}  // namespace

DropOutcome ConvertDrop(const std::vector<std::string>& paths, const DropOptions& options) {
    DropOutcome outcome;
    const auto outputFailed = [&](const std::string& output, const std::string& reason) {
        outcome.FailedOutputs.push_back({output, reason});
        if (options.OnFailure) options.OnFailure(output, reason);
    };
    const auto inputFailed = [&](const std::string& path, const std::exception_ptr& error) {
        if (!outcome.Error) {
            outcome.Error = error;
            outcome.FailedPath = path;
        }
        ++outcome.FailedInputs;
        if (options.OnFailure) options.OnFailure(path, MessageOf(error));
    };
    px::TPxDIB image;
    // What this drop has written, and from where: a second input that maps onto one of them (a.bmp
    // and a.BMP) must not silently replace the first one's picture.
    std::vector<std::pair<px::TFileIdentity, std::string>> written;
    // Decided before anything is written, so that no input of the drop can be lost to it.
    const std::vector<std::string> refusals = OutputsOntoInputs(paths, options.OutputFolder);
    // The new names reach the disk together at the end, each folder once.
    px::TFolderFlushes folders;
    Ahead ahead(paths, options.OutputFolder, refusals);
    for (std::size_t index = 0; index < paths.size(); ++index) {
        const std::string& path = paths[index];
        Prepared prepared = ahead.Take(index, image);
        if (!IsBmpPath(path)) {
            if (options.OnSkipped) options.OnSkipped(path);
            continue;
        }
        const std::string output = PpmPathFor(path, options.OutputFolder);
        if (!refusals[index].empty()) {
            outputFailed(output, refusals[index]);
            continue;
        }
        const std::optional<px::TFileIdentity> existing = px::IdentifyFile(output);
        const auto earlier = existing ? std::find_if(written.begin(), written.end(),
                                                     [&](const auto& entry) { return entry.first == *existing; })
                                      : written.end();
        if (earlier != written.end()) {
            outputFailed(output, "Already written from " + earlier->second + "; not overwritten");
            continue;
        }
        Landing landing = Land(std::move(prepared), image, path, output, folders);
        if (ahead.Working() && landing.ShortOfResources()) {
            // Converting one at a time must never fail where the work ahead took what was missing.
            ahead.Alone();
            landing = Land(ahead.Take(index, image), image, path, output, folders);
        }
        if (landing.inputError) {
            inputFailed(path, landing.inputError);
            if (!options.KeepGoing) break;
        } else if (landing.outputError) {
            outputFailed(output, MessageOf(landing.outputError));
        } else if (const auto identity = px::IdentifyFile(output)) {
            written.emplace_back(*identity, path);
        }
    }
    return outcome;
}

namespace {

// Releases a drop handle when its handling ends, however it ends.
class DropRelease {
public:
    explicit DropRelease(px::HDROP drop) : drop_(drop) {}
    ~DropRelease() { px::DragFinish(drop_); }
    DropRelease(const DropRelease&) = delete;
    DropRelease& operator=(const DropRelease&) = delete;

private:
    px::HDROP drop_;
};

}  // namespace

std::string HandleDrop(px::HDROP drop) {
    DropOutcome outcome;
    {
        const DropRelease release(drop);
        outcome = ConvertDrop(DropPaths(drop));
    }
    std::string text = outcome.Error ? px::ExceptionDisplayText(outcome.Error) : "";
    if (outcome.FailedOutputs.empty()) return text;
    if (!text.empty()) text += "\n\n";
    text += "These files could not be written:";
    for (const OutputFailure& failure : outcome.FailedOutputs)
        text += "\n" + failure.OutputPath + ": " + failure.Reason;
    return text;
}

}  // namespace pixdrop
