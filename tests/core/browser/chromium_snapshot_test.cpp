// Snapshots of real pages: numbering, limits, and secret fields that never leave the page.
#include "tests/core/browser/chromium_fixture.hpp"

namespace parvisel::browser::test {
namespace {

class Snapshot : public ChromiumSuite {};

std::string form_page() {
  std::string html =
      "<title>Form</title>"
      "<input type=hidden name=token value=h1>"
      "<button style='display:none'>gone</button>"
      "<label>Card <input id=card autocomplete='CC-Number' value='4111111111111111'></label>"
      "<input id=otp autocomplete='One-Time-Code' value='123456'>"
      "<input id=pw type=password name=pw value='hunter2secret'>"
      "<input id=q name=q placeholder='Search here' value='cats'>"
      "<input type=checkbox checked aria-label='Remember'>"
      "<a onclick='1'>no href</a>"
      "<a href='/next'>Next page</a>"
      "<p>one</p><p></p><br><br><br><br>two";
  for (int i = 1; i <= 500; ++i) html += "<button>b" + std::to_string(i) + "</button>";
  return html;
}

TEST_F(Snapshot, NumbersVisibleElementsAndKeepsSecretsOnThePage) {
  go(pages().add("/form", form_page()));
  auto snap = browser().page_snapshot();
  ASSERT_TRUE(snap) << snap.error();
  const Json& elements = (*snap)["elements"];
  ASSERT_EQ(elements.size(), 400u);
  EXPECT_EQ((*snap)["title"], "Form");
  EXPECT_EQ((*snap)["url"], pages().url("/form"));
  EXPECT_EQ(elements[0], "[e1] textbox \"Card\" [secret: filled]");
  EXPECT_EQ(elements[1], "[e2] textbox \"\" [secret: filled]");
  EXPECT_EQ(elements[2], "[e3] textbox \"pw\" (name=pw) [password: the agent never types here]");
  EXPECT_EQ(elements[3], "[e4] textbox \"Search here\" (name=q) value=\"cats\"");
  EXPECT_EQ(elements[4], "[e5] checkbox \"Remember\" checked");
  EXPECT_EQ(elements[5], "[e6] link \"no href\"");
  EXPECT_EQ(elements[6], "[e7] link \"Next page\" -> /next");
  EXPECT_EQ(elements[399], "[e400] button \"b393\"");
  const std::string all = json::dump(*snap);
  for (const char* secret : {"4111111111111111", "123456", "hunter2secret"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  EXPECT_NE(json::text_at(*snap, "text").find("one\n\ntwo"), std::string::npos) << json::text_at(*snap, "text");
  EXPECT_EQ((*snap)["text_cut"], false);

  auto card = browser().describe("e1");
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(*card, (Json{{"tag", "input"}, {"type", "text"}, {"name", ""}, {"secret", true}}));
  auto otp = browser().describe("e2");
  EXPECT_EQ((*otp)["secret"], true);
  EXPECT_EQ((*otp)["name"], "");
  auto q = browser().describe("e4");
  EXPECT_EQ(*q, (Json{{"tag", "input"}, {"type", "text"}, {"name", "Search here"}, {"secret", false}}));
}

TEST_F(Snapshot, NewSnapshotRenumbersAndStaleRefsAreTold) {
  go(pages().add("/renumber", "<button id=a>A</button><button id=b>B</button>"));
  ASSERT_TRUE(browser().page_snapshot());
  (void)browser().cdp_evaluate("document.getElementById('a').remove()");
  auto snap = browser().page_snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["elements"], Json::array({"[e1] button \"B\""}));
  auto gone = browser().describe("e2");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "e2 is not on the page any more; take a new snapshot");
  auto marked = browser().cdp_evaluate("document.querySelectorAll('[data-parvisel-ref]').length");
  EXPECT_EQ(*marked, 1);
}

TEST_F(Snapshot, TextIsCutAtACharacterBoundary) {
  // 11999 ASCII bytes and a two-byte character: 12001 bytes, cut before the character.
  go(pages().add("/long", "<meta charset=utf-8><body>" + std::string(11999, 'a') + "\xc3\xa9</body>"));
  auto snap = browser().page_snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(json::text_at(*snap, "text"), std::string(11999, 'a'));
  EXPECT_EQ((*snap)["text_cut"], true);
}

TEST(Refs, Syntax) {
  for (const char* good : {"e1", "e123456", "e"}) EXPECT_TRUE(parse_ref(good)) << good;
  for (const char* bad : {"e1234567", "E12", "12", "e1x", "", "e-1", "e1 "}) {
    auto r = parse_ref(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "ref is like e12, from the latest snapshot");
  }
}

}  // namespace
}  // namespace parvisel::browser::test
