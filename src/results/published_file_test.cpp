// The publish directory is shared with a web site: a file is replaced only when this system
// wrote it, whole or not at all, and every failure says which file and why.
#include "results/published_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/memory_file_system.h"
#include "results/report_test_support.h"
#include "results/results_report.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

constexpr std::time_t BUILT = 1781524800;

class PublishedFile : public ReportTest {
  protected:
    void SetUp() override {
        ReportTest::SetUp();
        dir.mkdir("pub");
        pub = dir.path() + "/pub/";
        ASSERT_TRUE(open_log_at(run().log, dir.path() + "/urnkeep.log").ok());
    }
    void TearDown() override { close_log(run().log); }
    static std::function<void(PageText&)> text(const std::string& s) {
        return [s](PageText& out) { out.add(s); };
    }
    std::string log() const { return dir.read("urnkeep.log"); }
    // A run on a disk in memory, for the failures a real disk cannot be made to show.
    struct OnDisk {
        platform::ManualClock clock{BUILT};
        platform::MemoryFileSystem disk{clock};
        platform::Env env{disk, clock};
        RunContext run{env};
    };
    std::string pub;
};

const std::string OURS = "<!DOCTYPE html>\n<meta name=\"generator\" content=\"urnkeep 1.23\">\n";

TEST_F(PublishedFile, WritesWholeAndReplacesOnlyItsOwn) {
    EXPECT_EQ(publish_file(run(), pub, "a.html", PAGE_MARK, text(OURS + "one\n")), "");
    EXPECT_EQ(dir.read("pub/a.html"), OURS + "one\n");  // as given: no CR
    EXPECT_EQ(publish_file(run(), pub, "a.html", PAGE_MARK, text(OURS + "two\n")), "");
    EXPECT_EQ(dir.read("pub/a.html"), OURS + "two\n");
    EXPECT_EQ(dir.list("pub"), std::vector<std::string>{"a.html"});  // nothing left behind

    // Written in pieces: many small texts, and one larger than the buffer, arrive in order.
    std::string want = OURS;
    EXPECT_EQ(publish_file(run(), pub, "b.html", PAGE_MARK,
                           [&](PageText& out) {
                               out.add(OURS);
                               for (int i = 0; i < 50000; ++i) {
                                   out.add_number(static_cast<unsigned long>(i));
                                   out.add(' ');
                                   want += std::to_string(i) + " ";
                                   out.spill();
                               }
                               std::string big(300000, 'x');
                               big[123456] = 'y';
                               out.add(big);
                               want += big;
                           }),
              "");
    EXPECT_EQ(dir.read("pub/b.html"), want);
}

TEST_F(PublishedFile, NeverReplacesWhatItDidNotWrite) {
    dir.write("pub/index.html", "<html>the sysop's own home page</html>\n");
    dir.write("elsewhere.html", "a page somewhere else\n");
    ASSERT_EQ(::symlink((dir.path() + "/elsewhere.html").c_str(),
                        (dir.path() + "/pub/link.html").c_str()),
              0);
    dir.mkdir("pub/dir.html");
    ASSERT_EQ(::mkfifo((dir.path() + "/pub/fifo.json").c_str(), 0644), 0);
    // Ours in all but one byte of the mark.
    dir.write("pub/near.json", "{\"format\":\"urnkeep-result\",\"version\":1}\n");
    // The mark beyond the first 512 bytes does not count.
    dir.write("pub/late.html", std::string(600, ' ') + OURS);
    for (const char* name : {"index.html", "INDEX.HTML", "link.html", "dir.html", "fifo.json",
                             "near.json", "late.html"}) {
        std::string_view mark = std::string_view(name).ends_with("json") ? JSON_MARK : PAGE_MARK;
        std::string problem = publish_file(run(), pub, name, mark, text(OURS));
        EXPECT_TRUE(problem.ends_with(": not replaced: it is not a file that urnkeep wrote"))
            << name << ": " << problem;
        EXPECT_NE(log().find(problem), std::string::npos) << name;
    }
    EXPECT_EQ(dir.read("pub/index.html"), "<html>the sysop's own home page</html>\n");
    EXPECT_EQ(dir.read("elsewhere.html"), "a page somewhere else\n");
    EXPECT_EQ(dir.list("pub"), (std::vector<std::string>{"dir.html", "fifo.json", "index.html",
                                                         "late.html", "link.html", "near.json"}));
}

// A file of someone else's that comes while the page is being written is not replaced either:
// the names are exchanged, the file that had the name is looked at, and it gets its name back.
TEST_F(PublishedFile, AFileThatComesMeanwhileKeepsItsName) {
    std::string problem = publish_file(run(), pub, "index.html", PAGE_MARK, [&](PageText& out) {
        out.add(OURS);
        dir.write("pub/index.html", "the sysop's, just now\n");
    });
    EXPECT_EQ(problem, pub + "index.html: not replaced: it is not a file that urnkeep wrote");
    EXPECT_EQ(dir.read("pub/index.html"), "the sysop's, just now\n");
    EXPECT_EQ(dir.list("pub"), std::vector<std::string>{"index.html"});
    // One of its own that comes meanwhile is replaced, and nothing is left behind.
    EXPECT_EQ(publish_file(run(), pub, "a.html", PAGE_MARK,
                           [&](PageText& out) {
                               out.add(OURS + "new\n");
                               dir.write("pub/a.html", OURS + "another run's\n");
                           }),
              "");
    EXPECT_EQ(dir.read("pub/a.html"), OURS + "new\n");
    EXPECT_EQ(dir.list("pub"), (std::vector<std::string>{"a.html", "index.html"}));
}

// Where names cannot be exchanged, the file is looked at once more and renamed over.
TEST_F(PublishedFile, WithoutExchangedNames) {
    OnDisk on;
    platform::MemoryFileSystem& disk = on.disk;
    disk.make_dir("/pub");
    disk.put_file("/pub/a.html", OURS + "old\n");
    for (const char* name : {"a.html", "b.html"}) {
        disk.add_fault({.ops = platform::MemoryFileSystem::RENAME, .error = EINVAL});
        std::string problem = publish_file(on.run, "/pub/", name, PAGE_MARK, [&](PageText& out) {
            out.add(OURS + "new\n");
            if (std::string(name) == "b.html") disk.put_file("/pub/b.html", "foreign\n");
        });
        EXPECT_EQ(problem, std::string(name) == "a.html"
                               ? ""
                               : "/pub/b.html: not replaced: it is not a file that urnkeep wrote");
    }
    EXPECT_EQ(disk.file("/pub/a.html"), OURS + "new\n");
    EXPECT_EQ(disk.file("/pub/b.html"), "foreign\n");
    EXPECT_EQ(disk.names("/pub"), (std::vector<std::string>{"a.html", "b.html"}));
}

TEST_F(PublishedFile, FailureLeavesTheOldFileAndSaysWhy) {
    struct Case {
        const char* what;
        platform::MemoryFileSystem::Fault fault;
        const char* reason;
    };
    const Case cases[] = {
        {"no room",
         {.ops = platform::MemoryFileSystem::WRITE, .lasting = true, .written = 10},
         "No space left on device"},
        {"no temporary file",
         {.ops = platform::MemoryFileSystem::CREATE, .error = EACCES, .lasting = true},
         "Permission denied"},
        {"no rename",
         {.ops = platform::MemoryFileSystem::RENAME, .error = EIO},
         "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnDisk on;
        platform::MemoryFileSystem& disk = on.disk;
        disk.make_dir("/pub");
        disk.put_file("/pub/a.html", OURS + "old\n");
        disk.add_fault(c.fault);
        std::string problem = publish_file(on.run, "/pub/", "a.html", PAGE_MARK,
                                           text(OURS + std::string(100000, 'x')));
        EXPECT_EQ(problem, std::string("/pub/a.html: ") + c.reason);
        EXPECT_EQ(disk.file("/pub/a.html"), OURS + "old\n");
        EXPECT_EQ(disk.names("/pub"), std::vector<std::string>{"a.html"});
        EXPECT_EQ(disk.open_files(), 0);
    }
}

TEST_F(PublishedFile, ElectionFilesThenTheIndex) {
    cfg().elections = {elect1({"YES", "NO"}), elect1()};
    cfg().elections[1].name = "OTHER";
    Election& e = cfg().elections[0];
    write_ledger("ELECT1", {"YES John_Smith 2:280/2.0 apple"});
    ElectionTally tally;
    ASSERT_EQ(mkresults(run(), e, nullptr, &tally), 1);
    PublishedResults r{e, tally, PublishedState::FINAL, BUILT, {}};

    EXPECT_EQ(publish_results(run(), pub, r, cfg().elections, {1993, 2, 1}),
              std::vector<std::string>{});
    EXPECT_EQ(dir.list("pub"),
              (std::vector<std::string>{"elect1.html", "elect1.json", "index.html"}));
    std::string index = dir.read("pub/index.html");
    EXPECT_NE(index.find("<a href=\"elect1.html\">ELECT1</a>"), std::string::npos);
    EXPECT_NE(index.find("<tr><td>OTHER<td>"), std::string::npos);  // no page: no link
    EXPECT_NE(index.find("<td>final<td>"), std::string::npos);
    EXPECT_NE(index.find("<td>over<td><span class=\"none\">not published yet"), std::string::npos);

    // A page of the sysop's own named index.html stays, and only the index is not written.
    dir.write("pub/index.html", "mine\n");
    std::vector<std::string> problems =
        publish_results(run(), pub, r, cfg().elections, {1993, 2, 1});
    EXPECT_EQ(problems, std::vector<std::string>{
                            pub + "index.html: not replaced: it is not a file that urnkeep wrote"});
    EXPECT_EQ(dir.read("pub/index.html"), "mine\n");
    EXPECT_TRUE(dir.read("pub/elect1.html").starts_with("<!DOCTYPE html>"));
}

}  // namespace
}  // namespace urnkeep::test
