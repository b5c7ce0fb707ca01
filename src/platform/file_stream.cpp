#include "platform/file_stream.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/host_path.h"

namespace urnkeep::platform {

namespace {

// Opens without blocking and keeps the file only when it is a regular one: anything else (a
// FIFO, a device, a directory) is closed again at once, with EISDIR for a directory and ENXIO
// otherwise. On a regular file the non-blocking open changes nothing.
Result<Fd> open_regular(FileSystem& f, const std::string& path, const OpenFlags& flags,
                        FileInfo& info) {
    Result<Fd> r = f.open(path, flags);
    if (!r.ok()) return r;
    // A file this open created itself (exclusively, never through a link) is a new regular file.
    if (flags.create && flags.exclusive && flags.no_follow) {
        info = FileInfo{};
        info.kind = FileKind::REGULAR;
        return r;
    }
    Result<FileInfo> st = f.fstat(r.value);
    if (!st.ok() || !st.value.regular()) {
        (void)f.close(r.value);  // only looked at, never read or written
        r.status =
            !st.ok() ? st.status : Status{st.value.kind == FileKind::DIRECTORY ? EISDIR : ENXIO};
        r.value = -1;
        return r;
    }
    info = st.value;
    return r;
}

// The open flags of a stream's mode. A file that is written is never reached through a
// symbolic link: in a directory shared with others, a link there may point at any file this
// user may write. Every file is opened without blocking (a FIFO put in place of a message
// would otherwise stop the run for ever) and must turn out to be a regular file.
OpenFlags flags_of(OpenMode mode) {
    OpenFlags flags;
    switch (mode) {
        case OpenMode::READ:
            flags = READ_ONLY;
            break;
        case OpenMode::WRITE:
            flags = WRITE_NEW_OR_EMPTY;
            break;
        case OpenMode::APPEND:
        case OpenMode::APPEND_NAMED:
            flags = APPEND_OR_CREATE;
            break;
        case OpenMode::APPEND_PRIVATE:
            flags = APPEND_OR_CREATE;
            flags.mode = 0600;
            break;
        case OpenMode::UPDATE:
            flags = UPDATE_IN_PLACE;
            break;
        case OpenMode::CREATE:
        case OpenMode::CREATE_TEMP:
            flags = CREATE_EXCLUSIVE;
            break;
    }
    flags.non_blocking = true;
    flags.no_follow = mode != OpenMode::READ && mode != OpenMode::APPEND_NAMED;
    return flags;
}

// Opens `path` in `mode`. The name as written is tried first, which costs no look-up; only a
// name that is not there as written is looked up without regard to case, and only then is a
// file created. CREATE must know of a file of that name in any case; CREATE_TEMP does not look.
Result<Fd> open_by_mode(FileSystem& f, std::string_view path, OpenMode mode, FileInfo& info) {
    const OpenFlags flags = flags_of(mode);
    Result<Fd> r;
    if (mode == OpenMode::READ || mode == OpenMode::UPDATE) {
        r = open_regular(f, slash_path(path), flags, info);
        if (r.status.code == ENOENT) r = open_regular(f, host_path(f, path), flags, info);
        return r;
    }
    if (mode == OpenMode::CREATE_TEMP) return open_regular(f, slash_path(path), flags, info);
    if (mode != OpenMode::CREATE) {
        OpenFlags existing = flags;
        existing.create = false;
        r = open_regular(f, slash_path(path), existing, info);
    }
    if (mode == OpenMode::CREATE || r.status.code == ENOENT)
        r = open_regular(f, host_path(f, path), flags, info);
    return r;
}

}  // namespace

FileStream::FileStream(FileStream&& other) noexcept {
    *this = std::move(other);
}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        (void)close();  // a writer closes by hand and hears of its failures there
        fs_ = std::exchange(other.fs_, nullptr);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        buffer_ = std::move(other.buffer_);
        begin_ = std::exchange(other.begin_, 0);
        end_ = std::exchange(other.end_, 0);
        fd_pos_ = other.fd_pos_;
        text_ = other.text_;
        eof_ = other.eof_;
        failed_ = other.failed_;
        status_ = other.status_;
        opened_mtime_ = other.opened_mtime_;
        copy_ = std::exchange(other.copy_, nullptr);
        reading_ = std::exchange(other.reading_, false);
        writing_ = std::exchange(other.writing_, false);
    }
    return *this;
}

FileStream::~FileStream() {
    (void)close();  // a writer closes by hand and hears of its failures there
}

void FileStream::fail(const Status& s) {
    failed_ = true;
    status_ = failure(s);
}

const Status& FileStream::not_open() {
    status_ = Status{EBADF, path_};
    return status_;
}

Status FileStream::open(FileSystem& f, std::string_view path, OpenMode mode, bool text) {
    (void)close();
    FileInfo info;
    Result<Fd> r = open_by_mode(f, path, mode, info);
    path_ = std::string(path);
    if (!r.ok()) {
        status_ = failure(r.status);
        return status_;
    }
    fs_ = &f;
    fd_ = r.value;
    begin_ = end_ = 0;
    fd_pos_ = 0;
    opened_mtime_ = info.mtime;
    text_ = text;
    eof_ = false;
    failed_ = false;
    status_ = {};
    reading_ = writing_ = false;
    return {};
}

Status FileStream::close() {
    copy_ = nullptr;
    if (!fs_) return failed_ ? status_ : Status{};
    (void)flush();  // its failure is remembered
    Status s = fs_->close(fd_);
    if (!s.ok()) fail(s);
    fs_ = nullptr;
    fd_ = -1;
    begin_ = end_ = 0;
    reading_ = writing_ = false;
    return failed_ ? status_ : Status{};
}

bool FileStream::fill() {
    // The buffer is made at the first buffered read or write, so that a stream that is only
    // read and written in place (read_at, write_at) never needs one.
    if (!buffer_) buffer_.reset(new char[BUFFER_SIZE]);  // not cleared: reads fill it
    begin_ = end_ = 0;
    Result<size_t> r = fs_->read(fd_, buffer_.get(), BUFFER_SIZE);
    if (!r.ok()) status_ = failure(r.status);
    end_ = r.value;
    fd_pos_ += static_cast<int64_t>(r.value);
    return end_ > 0;
}

bool FileStream::write_out(const char* p, size_t n) {
    Result<size_t> r = fs_->write(fd_, p, n);
    fd_pos_ += static_cast<int64_t>(r.value);
    if (!r.ok()) fail(r.status);
    return r.ok();
}

void FileStream::switch_to_read() {
    if (writing_) {
        (void)flush();  // its failure is remembered
        writing_ = false;
    }
    reading_ = true;
}

bool FileStream::switch_to_write() {
    if (reading_) {
        // Bytes read ahead and not taken: the file position goes back to where the reader is.
        if (begin_ < end_) {
            const int64_t back = fd_pos_ - static_cast<int64_t>(end_ - begin_);
            // Written from elsewhere, the bytes would land where the read-ahead left off.
            if (Status s = fs_->seek(fd_, back); !s.ok()) {
                fail(s);
                return false;
            }
            fd_pos_ = back;
        }
        begin_ = end_ = 0;
        reading_ = false;
    }
    if (!buffer_) buffer_.reset(new char[BUFFER_SIZE]);
    writing_ = true;
    return true;
}

int FileStream::get() {
    if (!fs_ || eof_) return -1;
    switch_to_read();
    for (;;) {
        if (begin_ == end_ && !fill()) return -1;
        int c = static_cast<unsigned char>(buffer_[begin_++]);
        if (text_) {
            if (c == '\r') continue;
            if (c == 0x1a) {
                eof_ = true;
                return -1;
            }
        }
        return c;
    }
}

bool FileStream::read_line(std::string& line) {
    line.clear();
    if (!fs_ || eof_) return false;
    switch_to_read();
    if (begin_ == end_ && !fill()) return false;
    // The run up to the next "\n", in place in the buffer when it lies there whole; the
    // text-mode rules are then applied to it: every CR is dropped, and a Ctrl-Z ends the line
    // and the file.
    const char* raw = buffer_.get() + begin_;
    size_t len = 0;
    bool newline = false;
    if (const void* nl = std::memchr(raw, '\n', end_ - begin_)) {
        len = static_cast<size_t>(static_cast<const char*>(nl) - raw);
        begin_ += len + 1;
        newline = true;
    } else {
        line_.assign(raw, end_ - begin_);
        begin_ = end_;
        while (fill()) {
            const char* b = buffer_.get();
            if (const void* nl = std::memchr(b, '\n', end_)) {
                size_t n = static_cast<size_t>(static_cast<const char*>(nl) - b);
                line_.append(b, n);
                begin_ = n + 1;
                newline = true;
                break;
            }
            line_.append(b, end_);
            begin_ = end_;
        }
        raw = line_.data();
        len = line_.size();
    }
    if (!text_) {
        line.assign(raw, len);
        return true;
    }
    // Most lines end in CR LF and hold no other CR and no Ctrl-Z.
    size_t body = len > 0 && raw[len - 1] == '\r' ? len - 1 : len;
    if (!std::memchr(raw, '\r', body) && !std::memchr(raw, 0x1a, body) &&
        (body == len || newline || body > 0)) {
        line.assign(raw, body);
        return true;
    }
    bool any = false;  // a character other than CR came before the end
    for (size_t i = 0; i < len; ++i) {
        char c = raw[i];
        if (c == '\r') continue;
        if (c == 0x1a) {
            eof_ = true;
            return any;
        }
        any = true;
        line += c;
    }
    return any || newline;
}

bool FileStream::read_piece(std::string& piece, size_t max) {
    piece.clear();
    while (piece.size() < max) {
        int c = get();
        if (c < 0) break;
        piece += static_cast<char>(c);
        if (c == '\n') break;
    }
    return !piece.empty();
}

size_t FileStream::read_bytes(void* buf, size_t n) {
    if (!fs_) return 0;
    switch_to_read();
    char* out = static_cast<char*>(buf);
    size_t done = 0;
    while (done < n) {
        if (begin_ == end_) {
            // A large read goes straight to the caller's memory.
            if (n - done >= BUFFER_SIZE) {
                Result<size_t> r = fs_->read(fd_, out + done, n - done);
                if (!r.ok()) status_ = failure(r.status);
                fd_pos_ += static_cast<int64_t>(r.value);
                done += r.value;
                break;
            }
            if (!fill()) break;
        }
        size_t take = std::min(n - done, end_ - begin_);
        std::memcpy(out + done, buffer_.get() + begin_, take);
        begin_ += take;
        done += take;
    }
    return done;
}

size_t FileStream::read_at(long offset, void* buf, size_t n) {
    if (!fs_) return 0;
    Result<size_t> r = fs_->pread(fd_, buf, n, offset);
    // Kept apart from the write failures that close() reports: the caller asks status().
    if (!r.ok()) status_ = failure(r.status);
    return r.value;
}

std::string FileStream::read_rest() {
    std::string out;
    if (!fs_) return out;
    if (!text_) {
        switch_to_read();
        out.assign(buffer_ ? buffer_.get() + begin_ : nullptr, end_ - begin_);
        begin_ = end_;
        while (fill()) {
            out.append(buffer_.get(), end_);
            begin_ = end_;
        }
        return out;
    }
    int c;
    while ((c = get()) >= 0) out += static_cast<char>(c);
    return out;
}

bool FileStream::at_end() {
    if (!fs_ || eof_) return true;
    switch_to_read();
    if (begin_ == end_ && !fill()) return true;
    return text_ && buffer_[begin_] == 0x1a;
}

const Status& FileStream::write(std::string_view text) {
    if (!fs_) return not_open();
    if (copy_) copy_->append(text);
    if (!text_) return write_bytes(text.data(), text.size());
    // Line ends are put in on a copy, so that a text of many short lines is one write.
    std::string& crlf = crlf_buffer_;
    crlf.clear();
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        crlf.append(p, (nl ? nl : end) - p);
        if (!nl) break;
        crlf += "\r\n";
        p = nl + 1;
    }
    return write_bytes(crlf.data(), crlf.size());
}

const Status& FileStream::put(char c) {
    return write(std::string_view(&c, 1));
}

const Status& FileStream::write_bytes(const void* buf, size_t n) {
    if (!fs_) return not_open();
    if (!switch_to_write()) return status_;
    const char* p = static_cast<const char*>(buf);
    if (end_ + n > BUFFER_SIZE) {
        if (!flush().ok()) return status_;
        // What fills the buffer on its own goes out at once.
        if (n >= BUFFER_SIZE) {
            write_out(p, n);
            return status_;
        }
    }
    std::memcpy(buffer_.get() + end_, p, n);
    end_ += n;
    return status_;
}

Status FileStream::write_at(long offset, const void* buf, size_t n) {
    if (!fs_) return not_open();
    if (Status s = flush(); !s.ok()) return s;
    Result<size_t> r = fs_->pwrite(fd_, buf, n, offset);
    if (!r.ok()) fail(r.status);
    return failed_ ? status_ : Status{};
}

Status FileStream::flush() {
    if (!fs_) return not_open();
    if (writing_ && end_ > 0) {
        size_t n = end_;
        end_ = 0;  // a failed write is not tried again: its failure is remembered
        write_out(buffer_.get(), n);
    }
    return failed_ ? status_ : Status{};
}

Status FileStream::sync() {
    if (Status s = flush(); !s.ok()) return s;
    Status s = fs_->sync(fd_);
    if (!s.ok()) fail(s);
    return failed_ ? status_ : Status{};
}

Status FileStream::seek(long offset) {
    if (!fs_) return not_open();
    Status flushed = flush();
    begin_ = end_ = 0;
    reading_ = writing_ = false;
    eof_ = false;
    Status s = fs_->seek(fd_, offset);
    fd_pos_ = offset;
    if (!flushed.ok()) return flushed;
    return s.ok() ? s : failure(s);
}

long FileStream::size() {
    if (!fs_) return -1;
    if (writing_) (void)flush();  // its failure is remembered
    Result<FileInfo> st = fs_->fstat(fd_);
    return st.ok() ? static_cast<long>(st.value.size) : -1;
}

long FileStream::linked_size() {
    if (!fs_) return -1;
    if (writing_) (void)flush();  // its failure is remembered
    Result<FileInfo> st = fs_->fstat(fd_);
    if (!st.ok() || st.value.links == 0) return -1;
    return static_cast<long>(st.value.size);
}

Status FileStream::truncate(long size) {
    if (!fs_) return not_open();
    // What is buffered is dropped, not written: the cut takes back a write that failed.
    begin_ = end_ = 0;
    reading_ = writing_ = false;
    Status s = fs_->truncate(fd_, size);
    if (!s.ok()) {
        status_ = failure(s);
        return status_;
    }
    failed_ = false;
    status_ = {};
    return {};
}

std::optional<DosTime> FileStream::dos_time() {
    if (!fs_) return std::nullopt;
    Result<FileInfo> st = fs_->fstat(fd_);
    if (!st.ok()) return std::nullopt;
    return dos_time_of(st.value.mtime);
}

std::optional<std::time_t> FileStream::mtime() const {
    if (!fs_) return std::nullopt;
    return opened_mtime_;
}

Result<std::string> read_whole_file(FileSystem& fs, const std::string& path) {
    FileStream f;
    if (Status s = f.open(fs, path, OpenMode::READ, false); !s.ok())
        return {std::string(), s.about(path)};
    std::string bytes = f.read_rest();
    if (!f.status().ok()) return {std::string(), f.status().about(path)};
    return {std::move(bytes), {}};
}

}  // namespace urnkeep::platform
