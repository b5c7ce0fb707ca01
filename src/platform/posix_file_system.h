// The file system of the running kernel: each operation is the POSIX (and Linux) call of the
// same name, with the errno value of its failure. It keeps watches on the directories whose
// names it is asked about (dir_watch.h) for as long as it lives.
#pragma once

#include "platform/dir_watch.h"
#include "platform/file_system.h"

namespace urnkeep::platform {

class PosixFileSystem : public FileSystem {
  public:
    Result<Fd> open(const std::string& path, const OpenFlags& flags) override;
    Status close(Fd fd) override;
    Result<size_t> read(Fd fd, void* buf, size_t n) override;
    Result<size_t> pread(Fd fd, void* buf, size_t n, int64_t offset) override;
    Result<size_t> write(Fd fd, const void* buf, size_t n) override;
    Result<size_t> pwrite(Fd fd, const void* buf, size_t n, int64_t offset) override;
    Status seek(Fd fd, int64_t offset) override;
    Status sync(Fd fd) override;
    Status truncate(Fd fd, int64_t size) override;
    Result<FileInfo> fstat(Fd fd) override;
    Status set_mtime(Fd fd, std::time_t t) override;
    Status lock(Fd fd, LockKind kind, std::chrono::milliseconds wait) override;
    Status unlock(Fd fd) override;
    Result<FileInfo> stat(const std::string& path, bool follow) override;
    Status set_mtime(const std::string& path, std::time_t t, bool follow) override;
    Status rename(const std::string& from, const std::string& to, RenameMode mode) override;
    Status remove(const std::string& path) override;
    Result<std::vector<std::string>> list_dir(const std::string& path) override;
    Result<std::vector<std::string>> list_regular_files(const std::string& path) override;
    Result<std::vector<ListedFile>> list_regular_files_with_times(const std::string& path) override;
    Status sync_dir(const std::string& path) override;
    Status sync_file_system(const std::string& path) override;
    Result<std::string> current_dir() override;
    Status access(const std::string& path, Permission what) override;
    std::time_t file_time_now() override;
    bool known_absent(const std::string& dir, const std::string& name) override;

  private:
    DirWatch watch_;
};

}  // namespace urnkeep::platform
