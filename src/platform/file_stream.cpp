#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/host_path.h"

namespace urnkeep::platform {

FileStream::FileStream(FileStream&& other) noexcept { *this = std::move(other); }

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        close();
        file_ = std::exchange(other.file_, nullptr);
        text_ = other.text_;
        eof_ = other.eof_;
        failed_ = other.failed_;
        reading_ = other.reading_;
        writing_ = other.writing_;
    }
    return *this;
}

FileStream::~FileStream() { close(); }

bool FileStream::open(std::string_view path, OpenMode mode, bool text) {
    close();
    std::string host = host_path(path);
    int flags = 0;
    const char* fmode = "r";
    switch (mode) {
        case OpenMode::READ: flags = O_RDONLY; fmode = "r"; break;
        case OpenMode::WRITE: flags = O_WRONLY | O_CREAT | O_TRUNC; fmode = "w"; break;
        case OpenMode::APPEND: flags = O_WRONLY | O_CREAT | O_APPEND; fmode = "a"; break;
        case OpenMode::UPDATE: flags = O_RDWR; fmode = "r+"; break;
        case OpenMode::CREATE: flags = O_WRONLY | O_CREAT | O_EXCL; fmode = "w"; break;
    }
    int fd = ::open(host.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return false;
    }
    file_ = ::fdopen(fd, fmode);
    if (!file_) {
        ::close(fd);
        return false;
    }
    text_ = text;
    eof_ = false;
    failed_ = false;
    reading_ = writing_ = false;
    return true;
}

bool FileStream::close() {
    if (!file_) return !failed_;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

void FileStream::switch_to_read() {
    if (writing_) {
        if (std::fflush(file_) != 0) failed_ = true;
        writing_ = false;
    }
    reading_ = true;
}

void FileStream::switch_to_write() {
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
    int c = get();
    if (c < 0) return false;
    while (c >= 0 && c != '\n') {
        line += static_cast<char>(c);
        c = get();
    }
    return true;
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
    switch_to_write();
    if (!text_) return write_bytes(text.data(), text.size());
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            if (i > start && std::fwrite(text.data() + start, 1, i - start, file_) != i - start)
                failed_ = true;
            if (std::fwrite("\r\n", 1, 2, file_) != 2) failed_ = true;
            start = i + 1;
        }
    }
    if (start < text.size() &&
        std::fwrite(text.data() + start, 1, text.size() - start, file_) != text.size() - start)
        failed_ = true;
    return !failed_;
}

bool FileStream::put(char c) { return write(std::string_view(&c, 1)); }

bool FileStream::write_bytes(const void* buf, size_t n) {
    if (!file_) return false;
    switch_to_write();
    if (n && std::fwrite(buf, 1, n, file_) != n) failed_ = true;
    return !failed_;
}

bool FileStream::flush() {
    if (!file_) return false;
    if (std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

bool FileStream::sync() {
    if (!flush()) return false;
    if (::fsync(::fileno(file_)) != 0) failed_ = true;
    return !failed_;
}

bool FileStream::seek(long offset) {
    if (!file_) return false;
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

std::optional<DosTime> FileStream::dos_time() {
    if (!file_) return std::nullopt;
    struct stat st;
    if (::fstat(::fileno(file_), &st) != 0) return std::nullopt;
    return dos_time_of(st.st_mtime);
}

}  // namespace urnkeep::platform
