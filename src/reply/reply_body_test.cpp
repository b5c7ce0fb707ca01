#include "reply/reply_body.h"

#include <gtest/gtest.h>

#include <functional>

#include "msgbase/canned_text.h"
#include "msgbase/run_state.h"
#include "support/node.h"
#include "support/system_run.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

// "\n" to CR LF, as a text-mode file holds it.
std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class ReplyBody : public ::testing::Test {
  protected:
    void SetUp() override { cfg().my_address = NodeAddress{2, 280, 1, 0}; }

    // The bytes that `write` puts into a fresh text-mode file.
    std::string written(const std::function<void(platform::FileStream&)>& write) {
        std::string path = dir.path() + "/out" + std::to_string(++outputs);
        platform::FileStream out;
        EXPECT_TRUE(out.open(runs->fs(), path, platform::OpenMode::WRITE, true).ok());
        write(out);
        EXPECT_TRUE(out.close().ok());
        return dir.read("out" + std::to_string(outputs));
    }
    std::string body(ReplyKind kind, const ReplyItem& item, NodeAddress sender = {2, 280, 5, 0}) {
        return written(
            [&](platform::FileStream& out) { write_reply_body(run(), out, kind, item, sender); });
    }
    // A canned text file in the temp dir; returns its path.
    std::string canned(const std::string& name, const std::string& bytes) {
        dir.write(name, bytes);
        return dir.path() + "/" + name;
    }

    static Election election(const std::string& name) {
        Election e;
        e.name = name;
        e.area = "VOTES";
        e.start_date = {1993, 3, 1};
        e.end_date = {1993, 3, 15};
        e.choices = {"YES", "NO"};
        e.valid = {{2, 280, -1, -1}};
        e.rejected = {{2, 280, 99, 0}};
        return e;
    }

    test::TempDir dir;
    int outputs = 0;
    std::unique_ptr<test::SystemRun> runs = std::make_unique<test::SystemRun>();
    RunContext& run() { return runs->run; }
    Config& cfg() { return run().config; }
    RunState& state() { return run().state; }
    // A run of its own, as every run of the program has.
    void fresh_run() { runs = std::make_unique<test::SystemRun>(); }
};

TEST_F(ReplyBody, BuiltInHelpText) {
    EXPECT_EQ(body(HELP, {"help"}), test::fixture("replies/help_body.txt"));
}

// Every kind with a plain canned text: not configured, configured and readable, readable but
// empty, configured but missing.
TEST_F(ReplyBody, CannedTextOrBuiltInDefault) {
    struct Case {
        ReplyKind kind;
        std::optional<std::string> Config::*path;
        const char* fallback;
    };
    const Case cases[] = {
        {ALREADY_VOTED, &Config::text_duplicate,
         "you can't send two ballots! contact urnkeep coordinator\n"},
        {NOT_VALIDATED, &Config::text_not_validated,
         "you are not validated. contact urnkeep coordinator\n"},
        {RECEIPT, &Config::text_receipt, "your ballot was received and processed. thank you!\n"},
        {HELP, &Config::text_help, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::string fallback =
            c.fallback ? crlf(c.fallback) : test::fixture("replies/help_body.txt");
        cfg().*c.path = std::nullopt;
        EXPECT_EQ(body(c.kind, {"ELECT1"}), fallback);

        cfg().*c.path = canned("canned.txt", "line one\nline two\r\n");
        EXPECT_EQ(body(c.kind, {"ELECT1"}), "line one\r\nline two\r\n");

        cfg().*c.path = canned("empty.txt", "");
        EXPECT_EQ(body(c.kind, {"ELECT1"}), "");

        std::string missing = dir.path() + "/missing.txt";
        cfg().*c.path = missing;
        EXPECT_EQ(body(c.kind, {"ELECT1"}), "(cannot find or open " + missing + ")\r\n" + fallback);
    }
}

TEST_F(ReplyBody, IncludeTextCopiesLinesWholeAndStopsAtCtrlZ) {
    std::string long_line(100000, 'x');
    std::string path = canned("long.txt",
                              "a\r"
                              "\n" +
                                  long_line + "\nno final line end");
    std::string got = written(
        [&](platform::FileStream& out) { EXPECT_TRUE(include_text(runs->fs(), out, path)); });
    EXPECT_EQ(got, "a\r\n" + long_line + "\r\nno final line end");

    // A Ctrl-Z ends the text; what came before it stays.
    path = canned("ctrlz.txt",
                  "kept\n\x1a"
                  "dropped\n");
    got = written(
        [&](platform::FileStream& out) { EXPECT_TRUE(include_text(runs->fs(), out, path)); });
    EXPECT_EQ(got, "kept\r\n");

    got = written([&](platform::FileStream& out) {
        EXPECT_FALSE(include_text(runs->fs(), out, std::nullopt));
    });
    EXPECT_EQ(got, "");

    // A directory cannot be read as a text.
    got = written([&](platform::FileStream& out) {
        EXPECT_FALSE(include_text(runs->fs(), out, dir.path()));
    });
    EXPECT_EQ(got, "(cannot find or open " + dir.path() + ")\r\n");
}

TEST_F(ReplyBody, ElectionListMarksAndInfoTexts) {
    Election first = election("FIRST");
    first.valid = {{1, -1, -1, -1}};
    first.info_text = canned("first.txt", "never shown\n");
    first.flags = ELECTION_PRIVATE | ELECTION_NULL_OK;
    first.area = std::nullopt;
    Election second = election("ELECT2");
    second.info_text = canned("second.txt", "about elect2\n");
    second.flags = ELECTION_UNLISTED_OK;
    second.start_date = {1993, 2, 5};
    Election third = election("THIRD");  // no info text: the default with its full stop
    cfg().elections = {first, second, third};

    std::string expected =
        "\r\n( ) FIRST    (Pvt)(NullOK) 1993.03.01 -> 1993.03.15 [(null)]\r\n"
        "\r\n\r\n"
        "\r\n(*) ELECT2        (UnliOK) 1993.02.05 -> 1993.03.15 [VOTES]\r\n"
        "about elect2\r\n"
        "\r\n\r\n"
        "\r\n(*) THIRD                  1993.03.01 -> 1993.03.15 [VOTES]\r\n"
        "no information available. contact urnkeep coordinator.\r\n"
        "\r\n\r\n";
    NodeAddress sender{2, 280, 5, 0};
    EXPECT_EQ(written([&](platform::FileStream& out) { list_elections(run(), out, sender); }),
              expected);

    // Valid and also rejected: no vote, no info text; an empty valid list lets nobody vote.
    NodeAddress rejected{2, 280, 99, 0};
    cfg().elections = {third};
    cfg().elections[0].info_text = canned("third.txt", "info\n");
    std::string shown =
        written([&](platform::FileStream& out) { list_elections(run(), out, rejected); });
    EXPECT_EQ(shown.substr(0, 6), "\r\n( ) ");
    EXPECT_EQ(shown.find("info"), std::string::npos);
    cfg().elections[0].valid.clear();
    shown = written([&](platform::FileStream& out) { list_elections(run(), out, sender); });
    EXPECT_EQ(shown.substr(0, 6), "\r\n( ) ");
}

TEST_F(ReplyBody, ListBodiesAndTheirCompositions) {
    cfg().elections = {election("ELECT1")};
    const Election& e = cfg().elections[0];
    NodeAddress sender{2, 280, 5, 0};

    std::string list = body(LIST_ELECTIONS, {"list"}, sender);
    EXPECT_EQ(list,
              crlf("no information available. contact urnkeep coordinator\n\n") +
                  written([&](platform::FileStream& out) { list_elections(run(), out, sender); }));

    std::string choices = body(LIST_CHOICES, {"", &e});
    EXPECT_EQ(choices, crlf("no information available. contact urnkeep coordinator\n"
                            "\n*** ELECT1\nYES\nNO\n"));

    // Kinds 2 and 4: their own text, one more line end, then exactly the body of 1 and 3.
    EXPECT_EQ(body(NOT_DEFINED, {"nosuch"}, sender),
              crlf("nosuch is not defined. contact urnkeep coordinator\n\n") + list);
    EXPECT_EQ(body(BAD_CHOICE, {"", &e}),
              crlf("not a valid choice. send your ballot again.\n\n") + choices);

    cfg().text_active = canned("active.txt", "ACTIVE\n");
    cfg().text_choices = canned("choices.txt", "CHOICES\n");
    cfg().text_not_defined = canned("undef.txt", "UNDEF\n");
    cfg().text_bad_choice = canned("bad.txt", "BAD\n");
    EXPECT_EQ(body(NOT_DEFINED, {"nosuch"}, sender).substr(0, 17), "UNDEF\r\n\r\nACTIVE\r\n");
    EXPECT_EQ(body(BAD_CHOICE, {"", &e}), crlf("BAD\n\nCHOICES\n\n*** ELECT1\nYES\nNO\n"));

    // With no elections the election list is its text and one empty line.
    cfg().elections.clear();
    cfg().text_active = std::nullopt;
    EXPECT_EQ(body(LIST_ELECTIONS, {"list"}, sender),
              crlf("no information available. contact urnkeep coordinator\n\n"));

    Election none = election("EMPTY");
    none.choices.clear();
    EXPECT_EQ(written([&](platform::FileStream& out) { list_choices(out, none); }),
              "\r\n*** EMPTY\r\n");
}

TEST_F(ReplyBody, DateLineOfLateAndEarlyBallots) {
    Election e = election("E1");
    e.start_date = {2024, 2, 5};
    e.end_date = {2024, 12, 31};
    EXPECT_EQ(body(TOO_LATE, {"", &e}),
              crlf("\n E1            2024.02.05 -> 2024.12.31\n\n"
                   "your ballot arrived out of time and was not processed.\n"
                   "contact urnkeep coordinator\n"));
    cfg().text_too_soon = canned("soon.txt", "SOON\n");
    EXPECT_EQ(body(TOO_SOON, {"", &e}),
              crlf("\n E1            2024.02.05 -> 2024.12.31\n\nSOON\n"));
}

TEST_F(ReplyBody, KindOutsideTheTableWritesNothing) {
    EXPECT_EQ(body(static_cast<ReplyKind>(0), {"x"}), "");
    EXPECT_EQ(body(static_cast<ReplyKind>(11), {"x"}), "");
}

}  // namespace
}  // namespace urnkeep
