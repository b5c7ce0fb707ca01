// `make deb` (tools/make-deb.sh) around dpkg-buildpackage: what it needs is named before
// anything is built, a release tarball's tree is copied as a git checkout's is, and the package
// an earlier run left stays until a new one is built and checked. The Debian tools are stand-ins
// here (a real package build runs the whole suite and takes minutes); `make deb` itself runs
// them for real.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/crashmail_node.h"
#include "support/temp_dir.h"

namespace urnkeep::test {
namespace {

namespace fs = std::filesystem;

#ifdef URNKEEP_SOURCE_DIR
const std::string SOURCE = URNKEEP_SOURCE_DIR;

void write_script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// Every file below `dir`, relative to it, sorted.
std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.push_back(e.path().string().substr(dir.size() + 1));
    std::sort(out.begin(), out.end());
    return out;
}

// Stand-ins for the Debian tools on PATH: the build fails or writes a package as STUB_BUILD
// says, the build dependencies are all there unless STUB_UNMET names some, apt installs nothing.
class MakeDeb : public ::testing::Test {
  protected:
    void SetUp() override {
        bin = dir.path() + "/bin";
        out = dir.path() + "/out";
        fs::create_directories(bin);
        write_script(bin + "/dpkg-parsechangelog", "echo 1.23-1\n");
        write_script(bin + "/dpkg-checkbuilddeps",
                     "[ -z \"$STUB_UNMET\" ] || { echo \"dpkg-checkbuilddeps: error: Unmet build "
                     "dependencies: $STUB_UNMET\" >&2; exit 1; }\n");
        write_script(bin + "/dpkg-buildpackage",
                     "[ \"$STUB_BUILD\" = ok ] || { echo 'dh_auto_test: error' >&2; exit 2; }\n"
                     "echo deb >../urnkeep_1.23-1_amd64.deb\n"
                     "echo changes >../urnkeep_1.23-1_amd64.changes\n");
        write_script(bin + "/lintian", "exit 0\n");
        write_script(bin + "/apt-get", "exit 0\n");
    }
    CommandResult make_deb(const std::string& build, const std::string& unmet = "") {
        const char* path = std::getenv("PATH");
        return run_command(
            {"env", "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "DEB_OUT=" + out,
             "STUB_BUILD=" + build, "STUB_UNMET=" + unmet, "sh", SOURCE + "/tools/make-deb.sh"},
            dir.path());
    }
    // What is beside `out`: a failed build's directory stays for a look, nothing else.
    std::vector<std::string> beside_out() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename() != "bin") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
    std::string bin, out;
};

TEST_F(MakeDeb, AFailedBuildKeepsTheEarlierPackage) {
    fs::create_directories(out);
    std::ofstream(out + "/urnkeep_1.23-1_amd64.deb") << "the earlier package";
    CommandResult r = make_deb("fail");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("make deb: the build failed; " + out +
                            " holds what an earlier make deb left there"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(read_file(out + "/urnkeep_1.23-1_amd64.deb"), "the earlier package");

    // A build that passes replaces it, whole.
    r = make_deb("ok");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_file(out + "/urnkeep_1.23-1_amd64.deb"), "deb\n");
    EXPECT_NE(r.output.find("package: " + out + "/urnkeep_1.23-1_amd64.deb"), std::string::npos);
    std::vector<std::string> names = beside_out();
    ASSERT_EQ(names.size(), 2u);  // out, and the failed build's directory
    EXPECT_EQ(names[0], "out");
    EXPECT_EQ(names[1].rfind("out.new.", 0), 0u);
}

// Missing build dependencies are named as packages before anything is built.
TEST_F(MakeDeb, NamesWhatTheBuildNeeds) {
    CommandResult r = make_deb("ok", "debhelper-compat (= 13) libgtest-dev <!nocheck>");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("make deb: missing: debhelper libgtest-dev\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("sudo apt-get install debhelper libgtest-dev"), std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(out));
}

// A release tarball (git archive) has no git to ask: its whole tree is copied, without what a
// build left in it.
TEST(SourceTree, ReleaseTarballIsCopiedWithoutBuildDirectories) {
    // The tree must be a git checkout of its own to make a tarball from (a package build's
    // copy of it is not, even where it lies inside one).
    CommandResult top = run_command({"git", "-C", SOURCE, "rev-parse", "--show-toplevel"}, "/");
    if (top.status != 0 || !fs::equivalent(top.output.substr(0, top.output.find('\n')), SOURCE)) {
        std::fprintf(stderr, "\n*** SKIPPED: no git checkout: the tarball copy NOT tested ***\n");
        GTEST_SKIP() << "no git checkout";
    }
    TempDir dir;
    const std::string tree = dir.path() + "/urnkeep-1.23";
    fs::create_directories(tree);
    CommandResult a = run_command(
        {"sh", "-c", "git -C '" + SOURCE + "' archive HEAD | tar -x -C '" + tree + "'"}, "/");
    ASSERT_EQ(a.status, 0) << a.output;
    // This tree's own script, which the archive of HEAD may not hold yet.
    fs::copy_file(SOURCE + "/tools/source-tree.sh", tree + "/tools/source-tree.sh",
                  fs::copy_options::overwrite_existing);
    const std::vector<std::string> released = files_below(tree);
    for (const char* left :
         {"build/urnkeep", "build-deb/urnkeep_1.23-1_amd64.deb",
          "obj-x86_64-linux-gnu/CMakeCache.txt", "debian/urnkeep/usr/bin/urnkeep",
          "debian/.debhelper/x", "debian/files", "debian/urnkeep.substvars"}) {
        fs::create_directories(fs::path(tree + "/" + left).parent_path());
        std::ofstream(tree + "/" + left) << "built";
    }
    CommandResult c =
        run_command({"sh", tree + "/tools/source-tree.sh", dir.path() + "/copy"}, dir.path());
    ASSERT_EQ(c.status, 0) << c.output;
    EXPECT_EQ(files_below(dir.path() + "/copy"), released);
}
#endif

}  // namespace
}  // namespace urnkeep::test
