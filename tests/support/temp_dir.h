// A temporary directory for one test, removed with everything in it at the end.
#pragma once

#include <string>
#include <vector>

namespace urnkeep::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Paths below are relative to the directory.
    void mkdir(const std::string& rel) const;
    void write(const std::string& rel, const std::string& bytes) const;
    std::string read(const std::string& rel) const;
    bool exists(const std::string& rel) const;
    // The names in a directory below this one, sorted.
    std::vector<std::string> list(const std::string& rel) const;

  private:
    std::string path_;
};

}  // namespace urnkeep::test
