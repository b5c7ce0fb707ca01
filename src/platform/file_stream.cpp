#include "platform/file_stream.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/host_path.h"

namespace urnkeep::platform {

namespace {

std::string proc_fd_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Opens without blocking and keeps the descriptor only for a regular file: anything else
// (a FIFO, a device, a directory) is closed again at once, with errno EISDIR for a directory
// and ENXIO otherwise. On a regular file O_NONBLOCK changes nothing, so it may stay.
int open_regular(const std::string& path, int flags, struct stat& st) {
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool dir = S_ISDIR(st.st_mode);
        ::close(fd);
        errno = dir ? EISDIR : ENXIO;
        return -1;
    }
    return fd;
}

}  // namespace

FileStream::FileStream(FileStream&& other) noexcept {
    *this = std::move(other);
}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        close();
        file_ = std::exchange(other.file_, nullptr);
        buffer_ = std::move(other.buffer_);
        std::free(line_buf_);
        line_buf_ = std::exchange(other.line_buf_, nullptr);
        line_cap_ = std::exchange(other.line_cap_, 0);
        text_ = other.text_;
        eof_ = other.eof_;
        failed_ = other.failed_;
        opened_mtime_ = other.opened_mtime_;
        copy_ = std::exchange(other.copy_, nullptr);
        reading_ = other.reading_;
        writing_ = other.writing_;
        buffered_ = other.buffered_;
    }
    return *this;
}

FileStream::~FileStream() {
    close();
    std::free(line_buf_);
}

bool FileStream::open(std::string_view path, OpenMode mode, bool text) {
    close();
    int flags = 0;
    const char* fmode = "r";
    switch (mode) {
        case OpenMode::READ:
            flags = O_RDONLY;
            fmode = "r";
            break;
        case OpenMode::WRITE:
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            fmode = "w";
            break;
        case OpenMode::APPEND:
        case OpenMode::APPEND_NAMED:
            flags = O_WRONLY | O_CREAT | O_APPEND;
            fmode = "a";
            break;
        case OpenMode::UPDATE:
            flags = O_RDWR;
            fmode = "r+";
            break;
        case OpenMode::CREATE:
        case OpenMode::CREATE_TEMP:
            flags = O_WRONLY | O_CREAT | O_EXCL;
            fmode = "w";
            break;
        case OpenMode::CREATE_UNNAMED:
            flags = O_WRONLY | O_TMPFILE;
            fmode = "w";
            break;
    }
    // A file that is written is never reached through a symbolic link: in a directory shared
    // with others, a link there may point at any file this user may write. Every file is
    // opened without blocking (a FIFO put in place of a message would otherwise stop the run
    // for ever) and must turn out to be a regular file.
    flags |= O_CLOEXEC | O_NONBLOCK;
    // (CREATE_UNNAMED names a directory, which may well be a link.)
    if (mode != OpenMode::READ && mode != OpenMode::APPEND_NAMED &&
        mode != OpenMode::CREATE_UNNAMED)
        flags |= O_NOFOLLOW;
    // The name as written is tried first, which costs no look-up; only a name that is not
    // there as written is looked up without regard to case, and only then is a file created.
    // CREATE must know of a file of that name in any case; CREATE_TEMP does not look.
    int fd = -1;
    struct stat st {};
    if (mode == OpenMode::READ || mode == OpenMode::UPDATE) {
        fd = open_regular(slash_path(path), flags, st);
        if (fd < 0 && errno == ENOENT) fd = open_regular(host_path(path), flags, st);
    } else if (mode == OpenMode::CREATE_UNNAMED) {
        fd = open_regular(slash_path(path), flags, st);
        if (fd < 0 && errno == ENOENT) fd = open_regular(host_path(path), flags, st);
        // The name is given through the process's own view of its descriptors: without it
        // (no /proc) such a file could never be named.
        if (fd >= 0 && ::access(proc_fd_path(fd).c_str(), F_OK) != 0) {
            ::close(fd);
            fd = -1;
        }
    } else if (mode == OpenMode::CREATE_TEMP) {
        fd = open_regular(slash_path(path), flags, st);
    } else {
        if (mode != OpenMode::CREATE) fd = open_regular(slash_path(path), flags & ~O_CREAT, st);
        if (fd < 0 && (mode == OpenMode::CREATE || errno == ENOENT))
            fd = open_regular(host_path(path), flags, st);
    }
    if (fd < 0) return false;
    file_ = ::fdopen(fd, fmode);
    if (!file_) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    if (!file_) return false;
    buffered_ = false;
    opened_mtime_ = st.st_mtime;
    text_ = text;
    eof_ = false;
    failed_ = false;
    reading_ = mode == OpenMode::READ;
    writing_ = false;
    return true;
}

bool FileStream::write_at(long offset, const void* buf, size_t n) {
    if (!file_ || !flush()) return false;
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = ::pwrite(::fileno(file_), p, n, offset);
        if (w <= 0) {
            failed_ = true;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        offset += w;
    }
    return true;
}

bool FileStream::close() {
    copy_ = nullptr;
    if (!file_) return !failed_;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    buffered_ = false;
    return !failed_;
}

void FileStream::use_buffer() {
    if (buffered_) return;
    // A buffer of our own spares the stream its look at the file's block size. It is set up
    // before the first buffered read or write, so that a stream that is only read and written
    // in place (pread, pwrite) never needs one.
    if (!buffer_) buffer_.reset(new char[BUFFER_SIZE]);  // not cleared: stdio fills it
    std::setvbuf(file_, buffer_.get(), _IOFBF, BUFFER_SIZE);
    buffered_ = true;
}

void FileStream::switch_to_read() {
    use_buffer();
    if (writing_) {
        if (std::fflush(file_) != 0) failed_ = true;
        writing_ = false;
    }
    reading_ = true;
}

void FileStream::switch_to_write() {
    use_buffer();
    if (reading_) {
        std::fseek(file_, 0, SEEK_CUR);
        reading_ = false;
    }
    writing_ = true;
}

int FileStream::get() {
    if (!file_ || eof_) return -1;
    switch_to_read();
    for (;;) {
        int c = getc_unlocked(file_);
        if (c == EOF) return -1;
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
    if (!file_ || eof_) return false;
    switch_to_read();
    // The run up to the next "\n" comes in one piece (getline); the text-mode rules are then
    // applied to it: every CR is dropped, and a Ctrl-Z ends the line and the file.
    ssize_t n = ::getline(&line_buf_, &line_cap_, file_);
    if (n <= 0) return false;
    size_t len = static_cast<size_t>(n);
    bool newline = line_buf_[len - 1] == '\n';
    if (newline) --len;
    if (!text_) {
        line.assign(line_buf_, len);
        return true;
    }
    // Most lines end in CR LF and hold no other CR and no Ctrl-Z.
    size_t body = len > 0 && line_buf_[len - 1] == '\r' ? len - 1 : len;
    if (!std::memchr(line_buf_, '\r', body) && !std::memchr(line_buf_, 0x1a, body) &&
        (body == len || newline || body > 0)) {
        line.assign(line_buf_, body);
        return true;
    }
    bool any = false;  // a character other than CR came before the end
    for (size_t i = 0; i < len; ++i) {
        char c = line_buf_[i];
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
    if (!file_) return 0;
    switch_to_read();
    return std::fread(buf, 1, n, file_);
}

size_t FileStream::read_at(long offset, void* buf, size_t n) {
    if (!file_) return 0;
    for (;;) {
        ssize_t r = ::pread(::fileno(file_), buf, n, static_cast<off_t>(offset));
        if (r >= 0) return static_cast<size_t>(r);
        if (errno != EINTR) return 0;
    }
}

std::string FileStream::read_rest() {
    std::string out;
    if (!file_) return out;
    if (!text_) {
        switch_to_read();
        char buf[8192];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        return out;
    }
    int c;
    while ((c = get()) >= 0) out += static_cast<char>(c);
    return out;
}

bool FileStream::at_end() {
    if (!file_ || eof_) return true;
    switch_to_read();
    int c = getc_unlocked(file_);
    if (c == EOF) return true;
    ungetc(c, file_);
    if (text_ && c == 0x1a) return true;
    return false;
}

bool FileStream::write(std::string_view text) {
    if (!file_) return false;
    if (copy_) copy_->append(text);
    switch_to_write();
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
    if (!crlf.empty() && std::fwrite(crlf.data(), 1, crlf.size(), file_) != crlf.size())
        failed_ = true;
    return !failed_;
}

bool FileStream::put(char c) {
    return write(std::string_view(&c, 1));
}

bool FileStream::write_bytes(const void* buf, size_t n) {
    if (!file_) return false;
    switch_to_write();
    if (n && std::fwrite(buf, 1, n, file_) != n) failed_ = true;
    return !failed_;
}

bool FileStream::flush() {
    if (!file_) return false;
    if (!buffered_) return !failed_;  // nothing was ever buffered
    if (std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

LinkResult FileStream::link_as(std::string_view path) {
    if (!flush()) return LinkResult::FAILED;
    // host_path gives the spelling of a file that is there in another letter case, and the link
    // then fails as for the name itself.
    std::string dst = host_path(path);
    if (::linkat(AT_FDCWD, proc_fd_path(::fileno(file_)).c_str(), AT_FDCWD, dst.c_str(),
                 AT_SYMLINK_FOLLOW) == 0)
        return LinkResult::OK;
    return errno == EEXIST ? LinkResult::EXISTS : LinkResult::FAILED;
}

bool FileStream::sync() {
    if (!flush()) return false;
    if (::fsync(::fileno(file_)) != 0) failed_ = true;
    return !failed_;
}

bool FileStream::seek(long offset) {
    if (!file_) return false;
    use_buffer();
    reading_ = writing_ = false;
    eof_ = false;
    return std::fseek(file_, offset, SEEK_SET) == 0;
}

long FileStream::size() {
    if (!file_) return -1;
    if (writing_) flush();
    struct stat st;
    if (::fstat(::fileno(file_), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

long FileStream::linked_size() {
    if (!file_) return -1;
    if (writing_) flush();
    struct stat st;
    if (::fstat(::fileno(file_), &st) != 0 || st.st_nlink == 0) return -1;
    return static_cast<long>(st.st_size);
}

bool FileStream::truncate(long size) {
    if (!file_) return false;
    __fpurge(file_);
    std::clearerr(file_);
    if (::ftruncate(::fileno(file_), static_cast<off_t>(size)) != 0) return false;
    failed_ = false;
    return true;
}

std::optional<DosTime> FileStream::dos_time() {
    if (!file_) return std::nullopt;
    struct stat st;
    if (::fstat(::fileno(file_), &st) != 0) return std::nullopt;
    return dos_time_of(st.st_mtime);
}

std::optional<std::time_t> FileStream::mtime() const {
    if (!file_) return std::nullopt;
    return opened_mtime_;
}

}  // namespace urnkeep::platform
