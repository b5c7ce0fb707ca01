// The published page, JSON and index, rendered from ledgers through the results report's own
// count: what they show must be what the .RES shows, and no voter text may become markup.
#include "results/results_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "config/lookup.h"
#include "e2e/published_check.h"
#include "results/published_results.h"
#include "results/report_test_support.h"
#include "results/results_index.h"
#include "results/results_json.h"
#include "results/results_report.h"
#include "support/json.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

using namespace std::string_literals;

constexpr std::time_t BUILT = 1781524800;  // 2026-06-15 12:00:00 UTC

// A test writes a ledger, calls render() and then looks at page and json. Each successful call
// replaces both strings and the .RES and .QUO on disk, so faults() speaks for the last render
// alone.
class PublishedPage : public ReportTest {
  protected:
    // Counts the ledger as -r does, then renders the page and the JSON from that count.
    void render(const Election& e, PublishedState state = PublishedState::OPEN,
                TextCoding coding = {}) {
        // Given a tally but no report texts, mkresults still writes the .RES and .QUO that
        // faults() reads later. A failed ASSERT leaves only this function: the calling test goes
        // on with page and json as they were.
        ASSERT_EQ(mkresults(run(), e, nullptr, &tally), 1);
        PublishedResults r{e, tally, state, BUILT, coding};
        PageText page_out, json_out;
        render_results_page(r, page_out);
        render_results_json(r, json_out);
        page = page_out.str();
        json = json_out.str();
        // The texts found plain once go in as they are, to the same bytes as when each is looked
        // at where it is shown.
        const PlainTexts plain = plain_texts(tally);
        r.plain = &plain;
        PageText page_fast, json_fast;
        render_results_page(r, page_fast);
        render_results_json(r, json_fast);
        EXPECT_EQ(page_fast.str(), page);
        EXPECT_EQ(json_fast.str(), json);
    }
    // An empty list means that json and the two report files agree. The files are looked up by
    // tally_name while mkresults names them after the election, so a test with an election not
    // called ELECT1 must set tally_name.
    std::vector<std::string> faults() const {
        return json_faults(json, work(tally_name + ".RES"), work(tally_name + ".QUO"));
    }
    ElectionTally tally;
    std::string tally_name = "ELECT1";
    std::string page, json;
};

// The bars of the chart: (count, width) in order.
std::vector<std::pair<unsigned long, double>> bars(const std::string& page) {
    std::vector<std::pair<unsigned long, double>> out;
    // Matches the ordinary bars and the one of class "bar others". A dot does not match a line
    // break, so a group and its rect must stand on one line; if the renderer split them, the bar
    // would be missed.
    static const std::regex bar(
        "<g class=\"bar[^\"]*\" data-count=\"(\\d+)\">.*?<rect [^>]*width=\"([0-9.]+)\"");
    for (std::sregex_iterator it(page.begin(), page.end(), bar), end; it != end; ++it)
        out.emplace_back(std::stoul((*it)[1]), std::stod((*it)[2]));
    return out;
}

// Every tag name of the page: the renderer's own set, whatever the ledger holds.
std::set<std::string> tag_names(const std::string& page) {
    std::set<std::string> names;
    // An end tag is recorded with its slash, as in /text, and the doctype as !DOCTYPE. Voter text
    // whose opening brackets are escaped adds no name, so an unknown name means that some text
    // became markup.
    static const std::regex tag("<(/?[A-Za-z!][^\\s>/]*)");
    for (std::sregex_iterator it(page.begin(), page.end(), tag), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

// End tags have their slash, as tag_names() returns them. A separate end tag for rect would fail,
// and /svg is absent because the part of the page that is checked stops just before it.
const std::set<std::string> SVG_TAGS = {"svg",  "g",     "/g",    "title",  "/title",
                                        "text", "/text", "tspan", "/tspan", "rect"};

TEST_F(PublishedPage, ShowsWhatTheResultsReportCounted) {
    // Choices match without regard to case, so YES and yes make one block of 2 out of 4, 50.00%.
    // MAYBE is not listed, and ELECTION_NULL_OK puts its ballot under (null).
    Election e = elect1({"YES", "NO"}, ELECTION_NULL_OK);
    write_ledger("ELECT1", {"YES John_Smith 2:280/2.0 apple", "no Jane_Doe 2:280/10.0 pear",
                            "MAYBE Bob_Brown 1:1/1.0 fig", "yes Ann_Other 2:280/3.0 kiwi"});
    render(e);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
    EXPECT_LT(page.find(PAGE_MARK), 512u);
    EXPECT_NE(page.find("<h1>Election ELECT1</h1>"), std::string::npos);
    EXPECT_NE(page.find("<dt>Voting<dd>1993.01.01 to 1993.01.31"), std::string::npos);
    EXPECT_NE(page.find("<dt>Echomail area<dd>VOTES"), std::string::npos);
    EXPECT_NE(page.find("<pre>no information available for these results.\ncontact urnkeep "
                        "coordinator</pre>"),
              std::string::npos);
    EXPECT_NE(page.find("datetime=\"2026-06-15T12:00:00Z\">2026-06-15 12:00:00 UTC</time>"),
              std::string::npos);
    // The table and the ballots, block by block as the report has them.
    for (const char* row : {"<tr><td>YES<td>2<td>50.00%", "<tr><td>NO<td>1<td>25.00%",
                            "<tr><td>(null)<td>1<td>25.00%"})
        EXPECT_NE(page.find(row), std::string::npos) << row;
    // Each choice heads its ballots.
    EXPECT_NE(page.find("<thead><tr><th>Choice<th>Voter<th>Address<th>Password</thead>\n"
                        "<tr><th rowspan=\"2\">YES<td>John_Smith<td>2:280/2.0<td>apple\n"
                        "<tr><td>Ann_Other<td>2:280/3.0<td>kiwi\n"
                        "<tr><th>NO<td>Jane_Doe<td>2:280/10.0<td>pear\n"
                        "<tr><th>(null)<td>Bob_Brown<td>1:1/1.0<td>fig\n</table>"),
              std::string::npos);
    EXPECT_NE(page.find("<b class=\"ballots\">4</b> ballots in the ledger, 4 of them"),
              std::string::npos);
    // The bars' lengths follow the counts; the largest fills the width.
    EXPECT_EQ(bars(page), (std::vector<std::pair<unsigned long, double>>{
                              {2, CHART_BAR_WIDTH}, {1, CHART_BAR_WIDTH / 2}, {1, 180}}));
    EXPECT_EQ(faults(), std::vector<std::string>{});
    // The same ledger gives the same files.
    std::string first_page = page, first_json = json;
    // This count goes into the tally that still holds the first one, so ballots left over from it
    // would double the totals and change the bytes.
    render(e);
    EXPECT_EQ(page, first_page);
    EXPECT_EQ(json, first_json);
}

TEST_F(PublishedPage, AgreesWithTheReportForEveryShapeOfBlockList) {
    struct Case {
        const char* what;
        std::vector<std::string> choices;
        uint16_t flags;
    };
    const Case cases[] = {
        {"choices only: some ballots are listed nowhere", {"Yes", "No", "yes"}, 0},
        {"null votes", {"Yes", "No"}, ELECTION_NULL_OK},
        {"write-ins, an empty choice among them", {"Yes", "No"}, ELECTION_UNLISTED_OK},
        {"private write-ins", {"Yes"}, ELECTION_UNLISTED_OK | ELECTION_PRIVATE},
        {"no choices at all", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("work/ELECT1.VOT", fixture("results/mixed.VOT"));
        render(elect1(c.choices, c.flags));
        EXPECT_EQ(faults(), std::vector<std::string>{});
        std::vector<std::pair<unsigned long, double>> b = bars(page);
        // Stays 0 when there are no bars or none has ballots; the expected width is then 0 instead
        // of a division by zero.
        unsigned long most = 0;
        for (auto [count, width] : b) most = std::max(most, count);
        // The width is read back from printed digits, so some rounding is allowed: 1 ballot
        // against a largest block of 7 gives 360 / 7 = 51.4286. Multiplying by the double first
        // keeps the division from dropping the fraction.
        for (auto [count, width] : b)
            EXPECT_NEAR(width, most ? CHART_BAR_WIDTH * count / most : 0, 0.01) << count;
        // The chart holds only the SVG's own elements: an HTML element would end it there.
        size_t svg = page.find("<svg"), svg_end = page.find("</svg>");
        ASSERT_NE(svg_end, std::string::npos);
        for (const std::string& t : tag_names(page.substr(svg, svg_end - svg)))
            EXPECT_TRUE(SVG_TAGS.count(t)) << t;
        // The block of the empty choice says so, where a name would stand; a choice without
        // ballots says that.
        EXPECT_FALSE(std::regex_search(page, std::regex("<th[^>]*><td")));
        // With ELECTION_UNLISTED_OK the ledger's empty choices form a block with an empty name,
        // which needs the placeholder in the ballot list and in the chart label. The rowspan is
        // optional because a choice with one ballot is written without it.
        if (c.flags & ELECTION_UNLISTED_OK) {
            EXPECT_TRUE(std::regex_search(
                page, std::regex("<th( rowspan=\"\\d+\")?><span class=\"none\">no choice "
                                 "written</span><td>")));
            EXPECT_NE(page.find("<tspan class=\"none\">no choice written</tspan>"),
                      std::string::npos);
        }
    }
}

TEST_F(PublishedPage, ChartShowsTheLeadingBlocksAndTheRestSummed) {
    // 30 write-ins: write-in k has k % 7 + 1 ballots, so counts repeat and ties need order.
    std::vector<std::string> ledger;
    // The ballots in the whole ledger: k from 0 to 27 gives four rounds of 1 to 7, together 112,
    // and the last two write-ins add 1 and 2, so 115.
    unsigned long all = 0;
    for (int k = 0; k < 30; ++k) {
        for (int v = 0; v <= k % 7; ++v, ++all)
            ledger.push_back("W" + std::to_string(k) + " V 2:" + std::to_string(k) + "/" +
                             std::to_string(v) + ".0 p");
    }
    write_ledger("ELECT1", ledger);
    // Yes gets no ballots but still has a block, which makes 31 blocks: 19 leaders with bars of
    // their own and 12 in the last bar.
    Election e = elect1({"Yes"}, ELECTION_UNLISTED_OK);
    render(e);
    std::vector<std::pair<unsigned long, double>> b = bars(page);
    ASSERT_EQ(b.size(), CHART_BARS);
    // The leaders by count, report order among equals: Yes has none, W6, W13, W20, W27 have 7.
    std::vector<unsigned long> counts;
    unsigned long shown = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        counts.push_back(b[i].first);
        shown += b[i].first;
    }
    // Four write-ins each have 7, 6, 5 and 4 ballots, which fills 16 bars. Of the four with 3
    // ballots, three take the remaining leader bars and the fourth falls among the others.
    EXPECT_EQ(counts, (std::vector<unsigned long>{7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 3,
                                                  3, 3}));
    EXPECT_NE(page.find("<title>W6</title>"), std::string::npos);
    // The leaders hold 28 + 24 + 20 + 16 + 9 = 97 ballots, which leaves 115 - 97 = 18 for the last
    // bar.
    EXPECT_EQ(b.back().first, all - shown);
    EXPECT_NE(page.find("<g class=\"bar others\" data-count=\"" + std::to_string(all - shown) +
                        "\"><title>12 other choices</title>"),
              std::string::npos);
    // Here the others together outnumber every leader, and set the scale.
    EXPECT_DOUBLE_EQ(b.back().second, CHART_BAR_WIDTH);
    // The table has every block.
    EXPECT_NE(page.find("<tr><td>Yes<td>0<td>0.00%"), std::string::npos);
    for (int k = 0; k < 30; ++k)
        EXPECT_NE(page.find("<tr><td>W" + std::to_string(k) + "<td>"), std::string::npos) << k;
    EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_F(PublishedPage, PrivateElectionShowsPasswordsAlone) {
    write_ledger("ELECT1", {"YES John_Smith 2:280/2.0 apple", "NO Jane_Doe 2:280/10.0 pear"});
    render(elect1({"YES", "NO"}, ELECTION_PRIVATE));
    for (const std::string& s : {page, json}) {
        EXPECT_EQ(s.find("John_Smith"), std::string::npos);
        EXPECT_EQ(s.find("2:280/10.0"), std::string::npos);
        EXPECT_NE(s.find("apple"), std::string::npos);
    }
    EXPECT_NE(page.find("<thead><tr><th>Choice<th>Password</thead>\n<tr><th>YES<td>apple\n"),
              std::string::npos);
    EXPECT_NE(json.find("\"ballot_fields\":[\"password\"]"), std::string::npos);
    // The row holds the choice, its count, its share and its list of ballots. A ballot stays a
    // list even when the password is its only field, hence the doubled brackets.
    EXPECT_NE(json.find("[\"YES\",1,50.00,[[\"apple\"]]]"), std::string::npos);
    EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_F(PublishedPage, HostileVoterTextStaysText) {
    dir.write("work/ELECT1.VOT", fixture("results/hostile.VOT"));
    // ELECTION_UNLISTED_OK turns unknown choices into blocks, so voter text reaches the choice
    // names in the table, the chart and the JSON, and not just the ballot rows.
    render(elect1({"YES", "NO"}, ELECTION_UNLISTED_OK));
    // Only the renderer's own elements, and its own two links.
    EXPECT_EQ(foreign_markup(page), std::vector<std::string>{});
    static const std::regex link("<a href=\"([^\"]*)\"");
    std::vector<std::string> links;
    for (std::sregex_iterator it(page.begin(), page.end(), link), end; it != end; ++it)
        links.push_back((*it)[1]);
    EXPECT_EQ(links, (std::vector<std::string>{"elect1.json", "index.html"}));
    // Text that already contains entities has its ampersands escaped again, so the reader sees the
    // characters the voter sent and not what the entities stand for. Quotes are escaped too, which
    // keeps a text from ending an attribute value.
    for (const char* shown : {
             "&lt;script&gt;document.title=&#39;pwned&#39;;window.pwned=1&lt;/script&gt;",
             "&quot;&gt;&lt;svg/onload=window.pwned=3&gt;",
             "&amp;lt;b&amp;gt;pre-escaped&amp;lt;/b&amp;gt;",
             "<td>&lt;b&gt;Bold&lt;/b&gt;_Voter<td>2:280/11.0<td>&lt;/td&gt;&lt;/table&gt;",
             "J\u00fcrgen_M\u00fcller<td>2:280/75.0<td>\u00fcber",  // CP437
             "\u00dcn\u00efc\u00f6d\u00e9",                         // UTF-8
             "<th>\ufffdSEY<td>",  // the override shows, and reverses nothing
         })
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    // The JSON has every text as decoded, and the exact bytes of those that are not plain.
    EXPECT_EQ(faults(), std::vector<std::string>{});
    Json j = parse_json(json);
    std::set<std::string> names;
    for (const Json& b : j.at("blocks").items) names.insert(b.items.at(0).string);
    EXPECT_TRUE(names.count("<script>document.title='pwned';window.pwned=1</script>"));
    EXPECT_TRUE(names.count("J\u00fcrgen"));
    EXPECT_TRUE(names.count("\u202eSEY"));
    for (const Json& b : j.at("blocks").items) {
        if (b.items.at(0).string == "J\u00fcrgen") {
            // A row: its members, then the bytes of the texts that are not plain.
            ASSERT_EQ(b.items.size(), 5u);
            // Two hex digits for each ledger byte: 4a is J, and 81 is the single CP437 byte
            // decoded as u with an umlaut. The decoded name alone would not show which bytes were
            // sent.
            EXPECT_EQ(b.items[4].at("name").string, "4a817267656e");
            const Json& ballot = b.items[3].items.at(0);
            // Name, address and password, then the object with the bytes. It has a key only for a
            // field that is not plain, so the address has none.
            ASSERT_EQ(ballot.items.size(), 4u);
            EXPECT_EQ(ballot.items[2].string, "\u00fcber");
            EXPECT_EQ(ballot.items[3].at("name").string, "4a817267656e5f4d816c6c6572");
            EXPECT_EQ(ballot.items[3].at("password").string, "81626572");
            EXPECT_EQ(ballot.items[3].find("address"), nullptr);
        }
        if (b.items.at(0).string == "YES") {
            EXPECT_EQ(b.items.size(), 4u);
        }
    }
    // Characters beyond ASCII must be written as JSON escapes. The cast matters where char is
    // signed: a byte of 0x80 or more would be negative there and pass the comparison.
    for (char c : json) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST_F(PublishedPage, CodePageOfTheNode) {
    // The choice, name and password are CP866 bytes. The election lists no choices, so the
    // write-in makes the only block, and its name must come out in Cyrillic letters.
    write_ledger("ELECT1", {"\x8f\xe0\xa8\xa2\xa5\xe2 \x88\xa2\xa0\xad 2:280/2.0 \xaf"});
    render(elect1({}, ELECTION_UNLISTED_OK), PublishedState::OPEN, {Charset::CP866, true});
    EXPECT_NE(page.find("<th>\u041f\u0440\u0438\u0432\u0435\u0442<td>"), std::string::npos);
    EXPECT_NE(page.find("<td>\u0418\u0432\u0430\u043d<td>"), std::string::npos);
    EXPECT_NE(json.find("\"charset\":\"CP866\""), std::string::npos);
    EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_F(PublishedPage, StateIsShownAndFinalOnlyOncePosted) {
    write_ledger("ELECT1", {"YES John_Smith 2:280/2.0 apple"});
    struct Case {
        PublishedState state;
        const char* says;
        const char* json;
    };
    // The state is handed to render() instead of being worked out from the dates, so one ledger
    // serves all the cases. OVER must still say "final":false, because voting has ended but
    // nothing is posted.
    const Case cases[] = {
        {PublishedState::NOT_STARTED, "Voting opens on 1993.01.01 (UTC).",
         "\"state\":\"not-started\",\"final\":false"},
        {PublishedState::OPEN, "Interim results: voting is open until 1993.01.31 (UTC).",
         "\"state\":\"open\",\"final\":false"},
        {PublishedState::OVER, "Voting ended on 1993.01.31. These results are not posted yet.",
         "\"state\":\"over\",\"final\":false"},
        {PublishedState::FINAL,
         "Final results: voting ended on 1993.01.31 and the results were posted.",
         "\"state\":\"final\",\"final\":true"},
    };
    for (const Case& c : cases) {
        render(elect1({"YES"}), c.state);
        EXPECT_NE(page.find(std::string("<p class=\"state ") + state_name(c.state) + "\">" +
                            c.says + "</p>"),
                  std::string::npos)
            << c.says;
        EXPECT_NE(json.find(c.json), std::string::npos) << c.json;
    }
}

TEST(PublishedState, FromTheDatesAndThePostedMarker) {
    Election e;
    e.start_date = {1993, 1, 1};
    e.end_date = {1993, 1, 31};
    struct Case {
        CalendarDate today;
        bool posted;
        PublishedState state;
    };
    // The first and the last day both count as voting days: 1993.01.31 is still open and
    // 1993.02.01 is over. On that later day the posted marker alone decides between over and
    // final.
    const Case cases[] = {
        {{1992, 12, 31}, false, PublishedState::NOT_STARTED},
        {{1993, 1, 1}, false, PublishedState::OPEN},
        {{1993, 1, 31}, false, PublishedState::OPEN},
        {{1993, 2, 1}, false, PublishedState::OVER},
        {{1993, 2, 1}, true, PublishedState::FINAL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(published_state(e, c.today, c.posted), c.state) << date_string(c.today);
    // Without a TO line an election is over from the start.
    EXPECT_EQ(published_state(Election{}, {1993, 1, 1}, false), PublishedState::OVER);
}

TEST(PublishedBase, OneSafeNameForEveryElectionName) {
    // Letters go to lower case, digits, _ and - stay, and another byte becomes ~ with its two hex
    // digits, so / is ~2f. The ~ itself becomes ~7e; otherwise a~2fb and A/B would share a name.
    // INDEX gets a bare ~ at its end because index.html is the index page, and the empty name
    // becomes ~ alone.
    const std::pair<std::string, std::string> cases[] = {
        {"ELECT1", "elect1"},
        {"elect1", "elect1"},
        {"Vote_2-B", "vote_2-b"},
        {"INDEX", "index~"},
        {"", "~"},
        {"A/B", "a~2fb"},
        {"a~2fb", "a~7e2fb"},
        {"..", "~2e~2e"},
        {"x.y", "x~2ey"},
        {"J\x81r", "j~81r"},
        {"<s>", "~3cs~3e"},
        {"a b", "a~20b"},
    };
    std::set<std::string> seen;
    for (const auto& [name, base] : cases) {
        EXPECT_EQ(published_base(name), base) << name;
        // ELECT1 and elect1 share a base because case is dropped, so the second is kept out of the
        // set. The other bases must all differ, or two elections would write to the same file.
        if (name != "elect1") {
            EXPECT_TRUE(seen.insert(base).second) << base;
        }
    }
}

TEST(ResultsIndex, ListsEveryElectionAndLinksThePublished) {
    Election a, b, c;
    a.name = "ELECT1";
    a.area = "VOTES";
    a.start_date = {1993, 1, 1};
    a.end_date = {1993, 1, 31};
    b.name = "<i>x";
    c.name = "INDEX";
    PageText out;
    // The last member tells whether the election is published: b has false, so its row shows the
    // name as plain text and links to no file.
    render_results_index({{&a, PublishedState::FINAL, true},
                          {&b, PublishedState::OPEN, false},
                          {&c, PublishedState::OVER, true}},
                         BUILT, {}, out);
    const std::string page = out.str();
    EXPECT_LT(page.find(PAGE_MARK), 512u);
    EXPECT_NE(page.find("<tr><td><a href=\"elect1.html\">ELECT1</a><td>1993.01.01 to "
                        "1993.01.31<td>VOTES<td>final<td><a href=\"elect1.json\">JSON</a>"),
              std::string::npos);
    EXPECT_NE(page.find("<tr><td>&lt;i&gt;x<td>0.00.00 to 0.00.00<td><span "
                        "class=\"none\">none</span><td>open<td><span class=\"none\">not "
                        "published yet</span>"),
              std::string::npos);
    EXPECT_NE(page.find("<a href=\"index~.html\">INDEX</a>"), std::string::npos);
    EXPECT_EQ(foreign_markup(page), std::vector<std::string>{});
}

}  // namespace
}  // namespace urnkeep::test
