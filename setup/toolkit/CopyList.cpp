/*
 * Copies the listed files in order on the calling thread, one chunk at a time, and pumps Qt's
 * event queue between chunks so that the progress window repaints and its quit button works.
 * CopyAll first sums the source sizes, then runs CopyOne for each item until it succeeds, the user
 * quits or a retry is declined. Both share one running byte count, measured against that sum to
 * move the bar. Files finished before a quit or a failure stay in place.
 */
#include "setup/toolkit/CopyList.h"

#include "platform/common/Text.h"
#include "platform/paths/Paths.h"
#include "platform/ui/MessageBox.h"
#include "setup/toolkit/CopyProgressDialog.h"

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kChunkBytes = 64 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

std::string ErrorText(const std::error_code& error) {
    return error.message() + ".";
}

// Where a Windows path of this computer lies; empty when it names none.
std::string LinuxPath(const std::string& windowsPath) {
    std::string path;
    return platform::Succeeded(platform::ToLinuxPath(platform::FromUtf8(windowsPath), path))
               ? path
               : std::string();
}

} // namespace

// `failure` is written only when grcNotOkay is returned. An empty list shows a full bar and
// returns grcOkay.
int CopyList::CopyAll(CopyProgressDialog& progress, std::string& failure) const {
    uint64_t total = 0;
    for (const Item& item : m_items) {
        std::error_code error;
        const uintmax_t size = fs::file_size(LinuxPath(item.source), error);
        // On error file_size yields the largest uintmax_t, which would wreck the sum, so an
        // unreadable file counts as 0 here and is reported when its turn comes.
        total += error ? 0 : size;
    }
    uint64_t copied = 0;
    progress.SetProgress(0);
    QCoreApplication::processEvents();
    for (const Item& item : m_items) {
        for (;;) {
            if (progress.QuitRequested()) {
                return grcUserQuit;
            }
            progress.SetCurrentFile(QString::fromStdString(item.destination));
            std::string reason;
            const uint64_t before = copied;
            const Outcome outcome = CopyOne(item, progress, copied, total, reason);
            if (outcome == Outcome::Copied) {
                break;
            }
            if (outcome == Outcome::Quit) {
                return grcUserQuit;
            }
            // Takes back the bytes of the failed attempt, or a retry would count them twice: after
            // two full chunks, 131072 bytes.
            copied = before;
            const std::string text = "Setup could not copy\n" + item.source + "\nto\n" +
                                     item.destination + "\n\n" + reason;
            const platform::MessageAnswer answer = platform::ShowMessage(
                platform::FromUtf8(text), u"MS-Setup Error", platform::MessageIcon::Error,
                platform::MessageButtons::RetryCancel, static_cast<QWidget*>(&progress));
            if (answer != platform::MessageAnswer::Retry) {
                failure = item.source + " to " + item.destination + ": " + reason;
                return grcNotOkay;
            }
        }
    }
    progress.SetProgress(1);
    QCoreApplication::processEvents();
    return grcOkay;
}

// Advances `copied` as it goes, even in an attempt that then fails, so the caller must restore it.
// `reason` is set only for Failed.
CopyList::Outcome CopyList::CopyOne(const Item& item, CopyProgressDialog& progress,
                                    uint64_t& copied, uint64_t total, std::string& reason) const {
    const std::string source = LinuxPath(item.source);
    const std::string destination = LinuxPath(item.destination);
    if (source.empty() || destination.empty()) {
        reason = "The path is not a path of this computer.";
        return Outcome::Failed;
    }
    std::error_code error;
    if (!fs::is_regular_file(source, error)) {
        reason = "The system cannot find the file specified.";
        return Outcome::Failed;
    }
    const fs::path target(destination);
    fs::create_directories(target.parent_path(), error);
    if (error) {
        reason = ErrorText(error);
        return Outcome::Failed;
    }
    if (fs::exists(target, error) && fs::equivalent(source, target, error)) {
        // Writing a file over itself would only destroy it.
        copied += fs::file_size(source, error);
        return Outcome::Copied;
    }

    // In the destination's own folder, so the rename stays within one file system: setup.exe is
    // written as .setup.exe.setup-part.
    const fs::path part = target.parent_path() / ("." + target.filename().string() + ".setup-part");
    // A leftover from an interrupted run would make the exclusive open below fail.
    fs::remove(part, error);
    FilePointer in(std::fopen(source.c_str(), "rb"));
    // Exclusive: the partial file is always one this copy made itself.
    FilePointer out(std::fopen(part.c_str(), "wbx"));
    if (!in || !out) {
        reason = in ? "The destination file cannot be written." : "The source file cannot be read.";
        if (out) {
            out.reset();
            fs::remove(part, error);
        }
        return Outcome::Failed;
    }
    std::vector<char> chunk(kChunkBytes);
    bool failed = false;
    for (;;) {
        const size_t read = std::fread(chunk.data(), 1, chunk.size(), in.get());
        if (read > 0 && std::fwrite(chunk.data(), 1, read, out.get()) != read) {
            failed = true;
            break;
        }
        copied += read;
        // With a total of 0 the division would have no meaning, so the bar shows full.
        progress.SetProgress(total == 0 ? 1.0 : static_cast<double>(copied) / total);
        QCoreApplication::processEvents();
        if (progress.QuitRequested()) {
            out.reset();
            fs::remove(part, error);
            return Outcome::Quit;
        }
        // A short read means end of file or an error, and ferror tells which. A file of 150000
        // bytes reads as 65536, 65536 and 18928; one of exactly 65536 needs a second read that
        // returns 0.
        if (read < chunk.size()) {
            failed = std::ferror(in.get()) != 0;
            break;
        }
    }
    // Closed by hand because buffered bytes may reach the disk only now, and FileCloser would drop
    // the error.
    const bool closed = std::fclose(out.release()) == 0;
    if (failed || !closed) {
        fs::remove(part, error);
        reason = "The file could not be copied completely.";
        return Outcome::Failed;
    }
    // Set before the rename, so that a program is already executable when it appears under its
    // final name.
    fs::permissions(part, fs::status(source, error).permissions(), error);
    fs::rename(part, target, error);
    if (error) {
        // The text is taken first because the remove below overwrites `error`.
        reason = ErrorText(error);
        fs::remove(part, error);
        return Outcome::Failed;
    }
    return Outcome::Copied;
}
