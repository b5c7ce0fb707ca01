// One small stream type for every file the system reads or writes.
//
// Text mode, as on DOS: a writer turns each "\n" into CR LF; a reader drops every CR and ends the
// file at the first Ctrl-Z. Binary mode translates nothing. A stream may switch from binary to
// text mode after a fixed header (stored messages, packets). Write failures are remembered, so
// that `close`, `flush` and `sync` tell whether everything written reached the file, and why
// not: every failure is a Status whose context is the path the stream was opened with. Every
// call goes to the file system the stream was opened on, through a buffer of the stream's own.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_time.h"
#include "platform/file_system.h"

namespace urnkeep::platform {

// Every mode opens regular files only, without blocking: a FIFO, a device or a directory is
// refused (not_regular_file: ENXIO, or EISDIR for a directory). Every mode but READ and
// APPEND_NAMED refuses a symbolic link at the name (ELOOP).
enum class OpenMode {
    READ,    // "r": an existing file
    WRITE,   // "w": created, or emptied when it exists
    APPEND,  // "a": created when missing, written at its end
    // "a" for a file the operator named, such as the activity log: a symbolic link there is
    // the operator's own and is followed. Every other mode that writes refuses a link.
    APPEND_NAMED,
    // "a" for a file whose contents only the node's user may read (the codes that confirm
    // ballots): created with mode 0600.
    APPEND_PRIVATE,
    UPDATE,  // "r+": an existing file, read and written in place
    CREATE,  // a new file only: fails when the name exists (O_EXCL), in any letter case
    // A new temporary file under exactly this name (O_EXCL), for a name that only this program
    // ever looks for: names in another letter case are not looked at.
    CREATE_TEMP,
};

class FileStream {
  public:
    FileStream() = default;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&& other) noexcept;
    ~FileStream();

    // Opens `path`, a DOS path text (see host_path.h), on the file system `fs`; the failure,
    // when it cannot be opened, is about `path`.
    Status open(FileSystem& fs, std::string_view path, OpenMode mode, bool text);
    bool is_open() const { return fs_ != nullptr; }
    // Flushes and closes: the failure of any write since the open, or of the close.
    Status close();

    void set_text(bool text) { text_ = text; }
    bool text() const { return text_; }

    // Reading. get() returns the next character after translation, or -1 at the end.
    int get();
    // A whole line without its "\n", however long; false at the end with nothing read.
    bool read_line(std::string& line);
    // At most `max` characters, stopping after a "\n" (which is kept), as fgets does; false at
    // the end with nothing read.
    bool read_piece(std::string& piece, size_t max);
    // Raw bytes, untranslated; returns how many were read.
    size_t read_bytes(void* buf, size_t n);
    // Raw bytes at `offset`, in one read, without moving the stream's position (pread); returns
    // how many were read: fewer than `n` only at the end of the file or on an error, whose
    // reason status() then gives.
    size_t read_at(long offset, void* buf, size_t n);
    // Everything from here to the end (translated in text mode).
    std::string read_rest();
    bool at_end();

    // Writing. Each answers the stream's remembered status: the write that failed since the
    // open, if one did, which close, flush and sync report in the end.
    const Status& write(std::string_view text);
    const Status& put(char c);
    const Status& write_bytes(const void* buf, size_t n);
    // Raw bytes at `offset`, without moving the stream's position (pwrite).
    Status write_at(long offset, const void* buf, size_t n);
    Status flush();
    // Flushes and forces the data to stable storage.
    Status sync();
    bool failed() const { return failed_; }
    // Why the last open, write, sync, link or close failed.
    const Status& status() const { return status_; }
    // From now on every text that write() and put() are given is appended to `*copy` as well,
    // before any translation (none when null).
    void keep_copy(std::string* copy) { copy_ = copy; }

    Status seek(long offset);
    long size();
    // The size, or -1 when it cannot be told or the file has no name left (removed, or replaced
    // by a rename, since the open).
    long linked_size();
    // Drops whatever is buffered and not yet written, and cuts the file to `size` bytes: takes
    // back a write that failed half way. Clears the remembered failure when it succeeds.
    Status truncate(long size);
    std::optional<DosTime> dos_time();
    // The modification time in seconds since 1970, as the file system kept it when the file
    // was opened (taken by the check that it is a regular file, so it costs nothing more).
    std::optional<std::time_t> mtime() const;

  private:
    static constexpr size_t BUFFER_SIZE = 16384;
    FileSystem* fs_ = nullptr;  // the file system the file was opened on; null when closed
    Fd fd_ = -1;
    std::string path_;  // as the caller named it: the context of every failure
    // Reading: bytes [begin_, end_) of the buffer are read from the file and not yet taken.
    // Writing: the first end_ bytes are waiting to be written. Never both at once.
    std::unique_ptr<char[]> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    int64_t fd_pos_ = 0;  // the descriptor's position, as far as the stream moved it
    std::string line_;    // read_line's piece when a line runs past the buffer
    bool text_ = false;
    bool eof_ = false;  // text mode: a Ctrl-Z was read
    bool failed_ = false;
    Status status_;
    std::string* copy_ = nullptr;
    std::string crlf_buffer_;  // a text-mode write with its line ends
    std::time_t opened_mtime_ = 0;
    bool reading_ = false;  // the buffer holds bytes read
    bool writing_ = false;  // the buffer holds bytes to write
    void fail(const Status& s);
    const Status& not_open();  // EBADF, for a call on a stream that is not open
    Status failure(const Status& s) const { return s.about(path_); }
    bool fill();
    bool write_out(const char* p, size_t n);
    void switch_to_read();
    bool switch_to_write();
};

// The whole of a file, its bytes as they are; the failure of the open or of a read (about the
// path) otherwise.
Result<std::string> read_whole_file(FileSystem& fs, const std::string& path);

}  // namespace urnkeep::platform
