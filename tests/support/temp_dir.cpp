/*
 * Makes a uniquely named directory under the system's temporary path and does file work inside it
 * by joining relative names to path_, which the constructor sets and the destructor removes.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace urnkeep::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "urnkeep-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so tmpl must be writable and holds the real
    // name only after success.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::mkdir(const std::string& rel) const {
    std::filesystem::create_directories(path_ + "/" + rel);
}

void TempDir::write(const std::string& rel, const std::string& bytes) const {
    std::ofstream out(path_ + "/" + rel, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string TempDir::read(const std::string& rel) const {
    // A file that cannot be opened reads as an empty string; exists tells the two apart.
    std::ifstream in(path_ + "/" + rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> TempDir::list(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_ + "/" + rel))
        names.push_back(e.path().filename().string());
    // directory_iterator gives names in no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

bool TempDir::exists(const std::string& rel) const {
    return std::filesystem::exists(path_ + "/" + rel);
}

}  // namespace urnkeep::test
