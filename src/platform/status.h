// The one value a failure travels in: the system's code (an errno value) and its context, the
// path of the file the failing work was about, as the one who asked for the work named it. It
// goes up as it is, or said of another file ("about"), to the one place that logs it.
#pragma once

#include <string>
#include <utility>

namespace urnkeep::platform {

// No error, or the code of the failure and what it was about. A Status that is dropped is a
// failure nobody hears of, so the compiler insists that each one is looked at.
struct [[nodiscard]] Status {
    Status() = default;
    explicit Status(int code, std::string context = {}) : code(code), context(std::move(context)) {}

    int code = 0;
    std::string context;  // the path, as the caller wrote it; empty when there is none

    bool ok() const { return code == 0; }
    // The system's text for the failure ("No space left on device"); "Success" when none.
    std::string text() const;
    // "<context>: <text>", or the text alone when there is no context.
    std::string message() const;
    // The same failure, said of `path`: what a caller names when it logs.
    Status about(std::string path) const { return Status{code, std::move(path)}; }
};

// A value, or the failure that prevented it.
template <class T>
struct [[nodiscard]] Result {
    T value{};
    Status status;
    bool ok() const { return status.ok(); }
};

// The system's text for an errno value, as strerror gives it.
std::string error_text(int code);

// What a failure says about the name it was about, for callers that act on it differently.
bool name_taken(const Status& s);      // the name exists already (EEXIST)
bool across_devices(const Status& s);  // a rename between two file systems (EXDEV)
bool name_missing(const Status& s);    // nothing under the name (ENOENT)
// A FIFO, device, directory or symbolic link where a regular file was expected.
bool not_regular_file(const Status& s);
// The file may be read but not written by this user or on this file system.
bool write_refused(const Status& s);

// The failure of a file that is no longer the one a caller was working on (ESTALE): it was
// removed or replaced meanwhile.
Status stale_file(std::string path);
// Nothing under the name `path` (ENOENT), for a name that is not even there to be looked up.
Status no_such_file(std::string path);
// Something that is no file of the caller's is under the name `path` (EEXIST).
Status name_in_use(std::string path);
// No name of the form sought is left in the directory `dir` (ENOSPC).
Status no_free_name(std::string dir);
// Fewer bytes than the file at `path` holds could be read (EIO).
Status cut_short(std::string path);

}  // namespace urnkeep::platform
