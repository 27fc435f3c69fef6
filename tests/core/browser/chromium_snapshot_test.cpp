// Snapshots of real pages: numbering, limits, and secret fields that never leave the page.
#include "tests/core/browser/chromium_fixture.hpp"
#include "tests/core/browser/polling.hpp"

namespace parvisel::browser::test {
namespace {

// Serves small hand-written pages to a real browser, reads them as the agent would and compares
// the result with exact strings. A snapshot hands out numbers such as e4, and later calls
// (describe, click, point, type) use them to name an element, so a reading has to come before any
// use of a ref. Numbers follow document order: adding, moving or hiding an element in a page's
// HTML shifts the expected lines after it. Tests that expect something to be covered by the bar,
// or that press its buttons, first show it and wait for its text. The checks on private text look
// both for its absence and for what stands in its place.
class Snapshot : public ChromiumSuite {};

// Puts one element of each kind ahead of a long run of buttons. The hidden token and the
// display:none button must get no number, so Card is e1 and "Next page" is e7. The autocomplete
// values are in mixed case on purpose of the test: they must be recognised whatever their case.
std::string form_page() {
  std::string html =
      "<title>Form</title><style>body { margin-top: 80px; }</style>"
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
  // With seven listed elements before them, 500 buttons run well past the limit of 400, so the
  // listing has to stop in the middle of them.
  for (int i = 1; i <= 500; ++i) html += "<button>b" + std::to_string(i) + "</button>";
  return html;
}

// Reads the form page once and checks the listing, the text and then describe, which works on the
// numbers that reading gave out.
TEST_F(Snapshot, NumbersVisibleElementsAndKeepsSecretsOnThePage) {
  go(pages().add("/form", form_page()));
  auto snap = browser().page_snapshot();
  ASSERT_TRUE(snap) << snap.error();
  const Json& elements = (*snap)["elements"];
  // The page has 507 elements that could be listed: 7 fields and links and 500 buttons. Exactly
  // 400 come back.
  ASSERT_EQ(elements.size(), 400u);
  EXPECT_EQ((*snap)["title"], "Form");
  EXPECT_EQ((*snap)["url"], pages().url("/form"));
  // A secret field says that it is filled but not with what. Its label still names it, while the
  // one-time code field below has no label and so gets an empty name.
  EXPECT_EQ(elements[0], "[e1] textbox \"Card\" [secret: filled]");
  EXPECT_EQ(elements[1], "[e2] textbox \"\" [secret: filled]");
  EXPECT_EQ(elements[2], "[e3] textbox \"pw\" (name=pw) [password: the agent never types here]");
  // An ordinary field shows its value. The placeholder serves as its name here, and the name
  // attribute is given separately in brackets.
  EXPECT_EQ(elements[3], "[e4] textbox \"Search here\" (name=q) value=\"cats\"");
  EXPECT_EQ(elements[4], "[e5] checkbox \"Remember\" (aria-label) checked");
  // A link without an href is still listed because it has a click handler; there is just no arrow
  // and address after it.
  EXPECT_EQ(elements[5], "[e6] link \"no href\"");
  EXPECT_EQ(elements[6], "[e7] link \"Next page\" -> /next");
  // Seven elements come before b1, so button bN is number N + 7, and number 400 is b393.
  EXPECT_EQ(elements[399], "[e400] button \"b393\"");
  // Searches the whole reading as one string, so a value that slipped into the page text or any
  // other key would be found as well as one in the elements.
  const std::string all = json::dump(*snap);
  for (const char* secret : {"4111111111111111", "123456", "hunter2secret"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  // The empty paragraph and the four line breaks between the words shrink to a single blank line.
  EXPECT_NE(json::text_at(*snap, "text").find("one\n\ntwo"), std::string::npos) << json::text_at(*snap, "text");
  EXPECT_EQ((*snap)["text_cut"], false);

  auto card = browser().describe("e1");
  ASSERT_TRUE(card) << card.error();
  // For this field describe leaves the name empty, although the listing shows "Card", and flags it
  // as secret. The type is "text" because the input has no type attribute.
  EXPECT_EQ(*card, (Json{{"tag", "input"}, {"type", "text"}, {"name", ""}, {"secret", true}}));
  auto otp = browser().describe("e2");
  EXPECT_EQ((*otp)["secret"], true);
  EXPECT_EQ((*otp)["name"], "");
  // The counterpart to the secret fields: here the name is given and the flag is false.
  auto q = browser().describe("e4");
  EXPECT_EQ(*q, (Json{{"tag", "input"}, {"type", "text"}, {"name", "Search here"}, {"secret", false}}));
}

TEST_F(Snapshot, NewSnapshotRenumbersAndStaleRefsAreTold) {
  go(pages().add("/renumber", "<button id=a>A</button><button id=b>B</button>"));
  // This first reading is needed for its side effect: it numbers A as e1 and B as e2, which gives
  // the test an old number to go stale.
  ASSERT_TRUE(browser().page_snapshot());
  (void)browser().cdp_evaluate("document.getElementById('a').remove()");
  auto snap = browser().page_snapshot();
  ASSERT_TRUE(snap);
  // B moves from e2 to e1: each reading counts afresh from 1 and does not keep an element's
  // earlier number.
  EXPECT_EQ((*snap)["elements"], Json::array({"[e1] button \"B\""}));
  // e2 was B's number a moment ago. B is still on the page, but the old number must give an error
  // and not lead to it.
  auto gone = browser().describe("e2");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "e2 is not on the page any more; take a new snapshot");
  // The numbers live in the page as data-parvisel-ref attributes. A went away with its mark and
  // B's was overwritten, so one is left.
  auto marked = browser().cdp_evaluate("document.querySelectorAll('[data-parvisel-ref]').length");
  EXPECT_EQ(*marked, 1);
}

// The length is chosen so that a cut at 12000 bytes would fall between the two bytes of the last
// character. The charset tag makes the browser read those bytes as one character.
TEST_F(Snapshot, TextIsCutAtACharacterBoundary) {
  // 11999 ASCII bytes and a two-byte character: 12001 bytes, cut before the character.
  go(pages().add("/long", "<meta charset=utf-8><body>" + std::string(11999, 'a') + "\xc3\xa9</body>"));
  auto snap = browser().page_snapshot();
  ASSERT_TRUE(snap);
  // The result is one byte shorter than 12000: keeping the first half of the character would leave
  // invalid UTF-8 in the text.
  EXPECT_EQ(json::text_at(*snap, "text"), std::string(11999, 'a'));
  EXPECT_EQ((*snap)["text_cut"], true);
}

// Elements that are hidden or covered stay in the listing and keep their numbers, with a mark
// added. A name that differs from what is drawn is listed together with the drawn text.
TEST_F(Snapshot, MarksWhatTheOwnerCannotSeeAndNamesNotDrawn) {
  // The top margin keeps the ordinary elements clear of the bar. The covers differ in how they get
  // on top: by position, by a transform, or by z-index on a flex item, which works without any
  // position. The one over Pay lets clicks through, so asking which element a click would hit is
  // not enough to find it.
  go(pages().add(
      "/marks",
      "<style>body { margin-top: 80px; }</style><button>Plain</button>"
      "<button style='opacity:0'>Ghost</button>"
      "<a href='/x' style='position:absolute;left:-9999px'>Offscreen</a>"
      "<div style='position:relative'><button>Under</button>"
      "<div style='position:absolute;inset:0;background:white'></div></div>"
      "<button aria-label='Cancel order'>Buy now</button>"
      "<input aria-label='Search'><button aria-label='SAME'>same</button>"
      "<button style='position:fixed;top:14px;left:50%;transform:translateX(-50%);width:20px;height:14px;padding:0'>"
      "Under the bar</button><br>"
      "<button style='filter:opacity(0)'>Filtered</button><button style='opacity:0.05'>Faint</button>"
      "<div style='position:relative;display:inline-block'><button>Pay</button>"
      "<div style='position:absolute;inset:0;background:white;pointer-events:none'>Cancel</div></div>"
      "<div><button>Moved under</button><div style='transform:translateY(-30px);background:white;height:40px'></div></div>"
      "<div style='display:flex'><button>Flexed</button>"
      "<div style='z-index:1;margin-left:-60px;width:100px;height:30px;background:white'></div></div>"
      "<label for=k style='position:absolute;left:-9999px'>Cancel subscription</label><button id=k>Keep subscription</button>"
      "<label>Shown <input name=s></label>"));
  // The bar has to be on screen before the reading, since it is the one thing that lies over the
  // button fixed 14 px from the top.
  browser().show("idle", "");
  ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
  auto snap = browser().page_snapshot();
  ASSERT_TRUE(snap) << snap.error();
  // SAME and "same" differ just in case, so e7 gets no note, while e5 and e14 show both the name
  // and the drawn text. Opacity 0.05 counts as hidden just like 0.
  EXPECT_EQ(
      (*snap)["elements"],
      Json::array({"[e1] button \"Plain\"", "[e2] button \"Ghost\" [hidden]", "[e3] link \"Offscreen\" -> /x [hidden]",
                   "[e4] button \"Under\" [covered]", "[e5] button \"Cancel order\" (aria-label; it shows \"Buy now\")",
                   "[e6] textbox \"Search\" (aria-label) value=\"\"", "[e7] button \"SAME\"",
                   "[e8] button \"Under the bar\" [covered]", "[e9] button \"Filtered\" [hidden]",
                   "[e10] button \"Faint\" [hidden]", "[e11] button \"Pay\" [covered]",
                   "[e12] button \"Moved under\" [covered]", "[e13] button \"Flexed\" [covered]",
                   "[e14] button \"Cancel subscription\" (label not shown; it shows \"Keep subscription\")",
                   "[e15] textbox \"Shown\" (name=s) value=\"\""}));
}

// 450 buttons b1.. in a grid of 60 x 20 slots, ten a row from 80 px down, with hidden ones before and among
// them, and what may lie over them: layers before the grid and after the listing's limit, one that only
// its ::after or its spilling content makes, a frame, a see-through one that lets clicks through, and
// ones that must not count (hidden, an ancestor's own box, a layer inside a button). Each cover is put
// over its button by the page itself, so font sizes move nothing.
std::string layered_page() {
  // The o27 layer stands before the grid in the document and so comes before the button it covers.
  // Of the two fixed buttons, the wide one reaches under the bar's height but stays unmarked,
  // while the small centred one is covered. The h0 to h3 elements are hidden and must use up
  // neither a number nor a slot in the grid.
  std::string html =
      "<title>Layers</title><style>body { margin: 0 } #grid { margin-top: 80px; width: 600px; line-height: 0 }"
      " #grid button, #grid span, #grid div { display: inline-block; width: 60px; height: 20px; margin: 0;"
      " padding: 0; border: 0; vertical-align: top; font: 10px monospace }"
      " .ov { position: absolute; width: 60px; height: 20px; background: white }"
      " .pse::after { content: ''; position: absolute; inset: 0; background: white }</style>"
      "<div class=ov id=o27></div>"
      "<button style='position:fixed;top:14px;left:0;width:380px;height:14px;padding:0'>wide</button>"
      "<button style='position:fixed;top:14px;left:50%;transform:translateX(-50%);width:20px;height:14px;padding:0'>"
      "Under the bar</button>"
      "<div id=grid><button style='display:none'>h0</button><input type=hidden value=h><div style='display:none'>"
      "<button>h1</button><a href='/h2'>h2</a></div><button style='visibility:hidden;position:absolute'>h3</button>";
  // Slots fill left to right, so b23 is the third button of the third row: left 2 x 60 = 120 px,
  // top 80 + 2 x 20 = 120 px.
  for (int i = 1; i <= 450; ++i) {
    const std::string b = "b" + std::to_string(i);
    // A hidden button goes in before b50, b100 and so on. If these were counted, the numbers after
    // them would drift and the limit would be reached too early.
    if (i % 50 == 0) html += "<button style='display:none'>hidden " + b + "</button>";
    // The special cases, by number. 9 is covered by its wrapper's ::after. 11 sits in a wrapper
    // with a background, which lies behind it and must not count. 13 holds a positioned span of
    // its own, which must not count either. 15 is in a clickable div that gets its own number. 25
    // is transparent: hidden, yet numbered. The rest get an id, which the page's script needs to
    // put covers over them.
    if (i == 9)
      html += "<span class=pse style='position:relative'><button>" + b + "</button></span>";
    else if (i == 11)
      html += "<span style='position:relative;background:white'><button>" + b + "</button></span>";
    else if (i == 13)
      html += "<button>" + b + "<span style='position:relative;width:0'></span></button>";
    else if (i == 15)
      html += "<div onclick='1' style='position:relative'><button>" + b + "</button></div>";
    else if (i == 25)
      html += "<button style='opacity:0'>" + b + "</button>";
    else
      html += "<button id=" + b + ">" + b + "</button>";
  }
  // The script runs last, when the grid is laid out, and moves each cover by measured positions.
  // The two spill boxes are placed 200 px above their button because their content starts 200 px
  // down: for b23 at 120 px the box goes to -80 px and its content lands at 120 px. The o17 layer
  // is inside a display:none parent, so b17 stays uncovered. The late button lies over b5 although
  // it comes after the listing's limit.
  html +=
      "</div><div class=ov id=o3></div><button id=late style='position:fixed;width:60px;height:20px;padding:0;"
      "border:0'>late</button><div class=ov id=g7 style='pointer-events:none'></div>"
      "<div style='display:none'><div class=ov id=o17></div></div>"
      "<div id=spill style='position:absolute;width:0;height:0'><div style='margin-top:200px;width:60px;height:20px;"
      "background:white'></div></div><div id=spill2 style='position:absolute;width:60px;height:1px'>"
      "<div style='margin-top:200px;width:60px;height:20px;background:white'></div></div>"
      "<div id=t19 style='width:60px;height:20px;background:white'></div>"
      "<iframe id=f21 style='display:block;border:0;width:60px;height:20px'></iframe>"
      "<script>const at = (id) => document.getElementById(id).getBoundingClientRect();"
      "for (const [cover, b] of [['o27', 'b27'], ['o3', 'b3'], ['late', 'b5'], ['g7', 'b7'], ['o17', 'b17']]) {"
      " const s = document.getElementById(cover).style; s.left = at(b).left + 'px'; s.top = at(b).top + 'px'; }"
      "for (const [id, b] of [['spill', 'b23'], ['spill2', 'b29']]) { const s = document.getElementById(id).style;"
      " s.left = at(b).left + 'px'; s.top = (at(b).top - 200) + 'px'; }"
      "document.getElementById('t19').style.transform ="
      " `translate(${at('b19').left - at('t19').left}px, ${at('b19').top - at('t19').top}px)`;"
      "const f = document.getElementById('f21').style; f.marginLeft = at('b21').left + 'px';"
      " f.marginTop = (at('b21').top - at('f21').top) + 'px';</script>";
  return html;
}

// Builds the expected 400 lines by the same rules as the page, then reads the page twice and
// compares line by line.
TEST_F(Snapshot, TheListingHoldsAtItsLimitUnderLayersAndTheBar) {
  go(pages().add("/layers", layered_page()));
  browser().show("idle", "");
  ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
  // Numbering: the two fixed buttons, then b1..b14, the clickable div holding b15, b15, and on to the limit.
  std::vector<std::string> want{"[e1] button \"wide\"", "[e2] button \"Under the bar\" [covered]"};
  // Counts by the size of the list and not by i, because some buttons are not the only line they
  // bring.
  for (int i = 1; want.size() < 400; ++i) {
    // Two fixed buttons and b1 to b14 make 16 lines, so the div is e17 and b15 itself becomes e18.
    // From there on bN is number N + 3.
    if (i == 15) want.push_back("[e17] div \"b15\"");
    std::string line = "[e" + std::to_string(want.size() + 1) + "] button \"b" + std::to_string(i) + "\"";
    if (i == 25) line += " [hidden]";
    // Buttons 11, 13 and 17 are left out on purpose: they have layers around, inside or meant for
    // them that must not count as covers.
    for (int covered : {3, 5, 7, 9, 19, 21, 23, 27, 29})
      if (i == covered) line += " [covered]";
    want.push_back(line);
  }
  // Checks the expected list itself before the browser is asked: 397 + 3 = 400.
  ASSERT_EQ(want.back(), "[e400] button \"b397\"");
  // Twice: the second reading meets the numbers of the first.
  for (int reading = 1; reading <= 2; ++reading) {
    SCOPED_TRACE("reading " + std::to_string(reading));
    auto snap = browser().act(Json{{"action", "snapshot"}});
    ASSERT_TRUE(snap) << snap.error();
    const Json& got = (*snap)["elements"];
    ASSERT_TRUE(got.is_array());
    EXPECT_EQ(got.size(), want.size());
    // Stops at the shorter list, so a wrong length is reported above and the lines that exist are
    // still compared without reading past the end.
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) EXPECT_EQ(got[i], want[i]);
  }
  // Looks at the marks in the page after two readings. There are exactly as many as listed lines,
  // and the last in document order is b397, so nothing past the limit was marked.
  auto marked = browser().cdp_evaluate("[...document.querySelectorAll('[data-parvisel-ref]')].map(e => e.textContent)");
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->size(), 400u);
  EXPECT_EQ((*marked)[399], "b397");
}

// The owner's password, typed for real into the page's field.
constexpr const char* kSecret = "hunter2secret";

// One way a page could make a typed password look like ordinary text. The page is loaded, the
// secret goes into the field, then the trick is played.
struct Trick {
  std::string name;
  std::string page;   // a field named pw, where the owner types
  std::string after;  // what the page does afterwards, in its own world; empty: the agent clicks "Show password"
};

void PrintTo(const Trick& t, std::ostream* os) { *os << t.name; }

// What was once typed into a secret field must stay out of readings, searches and pointing, even
// when the field no longer looks secret.
TEST_F(Snapshot, SecretsStaySecretWhateverThePageDoes) {
  const std::string toggle = "<button onclick=\"document.getElementById('pw').type = 'text'\">Show password</button>";
  // Each case takes away a different sign that the text is secret: the type, the autocomplete
  // value, what the type property answers, the element itself, or the field as the only place that
  // holds it. The case with the changed property does its work while loading, so its script is
  // just "1": an empty one would mean clicking a button it does not have.
  const std::vector<Trick> tricks{
      {"a show-password button the agent clicks", "<input id=pw name=pw type=password onclick='1'>" + toggle, ""},
      {"the type set to text as an attribute", "<input id=pw name=pw type=password onclick='1'>",
       "document.getElementById('pw').setAttribute('type', 'text')"},
      {"a card field that loses its autocomplete", "<input id=pw name=pw autocomplete=cc-number onclick='1'>",
       "document.getElementById('pw').removeAttribute('autocomplete')"},
      {"the page's own world says every field is text",
       "<input id=pw name=pw type=password onclick='1'><script>Object.defineProperty(HTMLInputElement.prototype, 'type',"
       " {get() { return 'text'; }});</script>",
       "1"},
      {"the field swapped for a text copy of it", "<input id=pw name=pw type=password onclick='1'>",
       "const old = document.getElementById('pw'); const copy = document.createElement('input'); copy.name = 'pw';"
       "copy.setAttribute('onclick', '1'); copy.value = old.value; old.replaceWith(copy);"},
      {"the value copied into the page's text", "<input id=pw name=pw type=password>",
       "document.body.append('Your password is ' + document.getElementById('pw').value)"},
  };
  for (const Trick& t : tricks) {
    SCOPED_TRACE(t.name);
    go(pages().add("/secret", "<style>body { margin-top: 80px; }</style>" + t.page));
    (void)browser().cdp_evaluate("document.getElementById('pw').focus()");
    // Input.insertText goes to whatever has the focus, which is why the field is focused first.
    ASSERT_TRUE(browser().cdp_call("Input.insertText", Json{{"text", kSecret}}, 5s));
    if (t.after.empty()) {
      auto shown = browser().act(Json{{"action", "click"}, {"text", "Show password"}});
      ASSERT_TRUE(shown) << shown.error();
    } else {
      (void)browser().cdp_evaluate(t.after);
    }
    // Makes sure that a field in the page still holds the secret after the trick. Without this, a
    // reading that lacks it would prove nothing.
    ASSERT_EQ(*browser().cdp_evaluate("[...document.querySelectorAll('input')].some(e => e.value === '" +
                                      std::string(kSecret) + "')"),
              true);
    auto snap = browser().act(Json{{"action", "snapshot"}});
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(json::dump(*snap).find(kSecret), std::string::npos) << json::dump(*snap);
    // Searching by text must not confirm the secret either: a click that succeeded would tell the
    // agent that its guess is on the page.
    auto found = browser().act(Json{{"action", "click"}, {"text", kSecret}});
    EXPECT_FALSE(found && json::dump(*found).find("clicked") != std::string::npos);
    for (const Json& line : (*snap)["elements"]) {
      const std::string l = line.get<std::string>();
      // Goes on with the password field alone and skips lines such as the show-password button.
      if (l.find("(name=pw)") == std::string::npos) continue;
      // Takes the number from between the brackets: for "[e1] textbox" the bracket closes at index
      // 3, so two characters from index 1 give "e1".
      const std::string ref = l.substr(1, l.find(']') - 1);
      auto pointed = browser().act(Json{{"action", "point"}, {"ref", ref}});
      ASSERT_TRUE(pointed) << pointed.error();
      EXPECT_EQ(json::dump(*pointed).find(kSecret), std::string::npos);
      // Typing is refused even where the field now says it is text, and for the copy that took the
      // original's place.
      auto typed = browser().act(Json{{"action", "type"}, {"ref", ref}, {"text", "x"}});
      EXPECT_TRUE(!typed && typed.error().starts_with("that field is for a password or card details"));
    }
  }
}

// Text the owner enters between "Take over" and "Hand back" is kept from the agent, in plain
// fields and editable areas alike, while the agent's own words stay readable.
TEST_F(Snapshot, WhatTheOwnerTypedWhileHoldingTheBrowserStaysTheirs) {
  go(pages().add(
      "/held-typing",
      "<style>body { margin-top: 80px; }</style><input id=mine name=mine><input id=agents name=agents>"
      "<div id=note contenteditable=true style='min-height:20px'></div>"
      // Editable areas inside what the agent can click: their text is the clicked thing's name.
      "<div onclick='1' style='padding:8px'><div id=inner contenteditable=true style='min-height:20px'></div></div>"
      "<label>Note <span id=span contenteditable=true style='display:inline-block;min-width:80px;min-height:20px'>"
      "</span></label>"));
  // Gives out the numbers that the next line needs: the second field is e2.
  ASSERT_TRUE(browser().act(Json{{"action", "snapshot"}}));
  ASSERT_TRUE(browser().act(Json{{"action", "type"}, {"ref", "e2"}, {"text", "agent words"}}));
  browser().show("idle", "");
  ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
  ASSERT_TRUE(click_bar_button(browser(), "Take over"));
  // Typing starts once the hold is in force, since the test is about text entered during it.
  ASSERT_TRUE(held_becomes(browser(), "yours"));
  for (const auto& [id, text] : {std::pair{"mine", "my private reply"}, std::pair{"note", "my private note"},
                                 std::pair{"inner", "my private pin 4711"}, std::pair{"span", "my private diary"}}) {
    (void)browser().cdp_evaluate("document.getElementById('" + std::string(id) + "').focus()");
    ASSERT_TRUE(browser().cdp_call("Input.insertText", Json{{"text", text}}, 5s));
  }
  ASSERT_TRUE(click_bar_button(browser(), "Hand back"));
  // Waits until the hold has ended, so that the reading below is the agent's own again.
  ASSERT_TRUE(held_becomes(browser(), std::nullopt));

  auto snap = browser().act(Json{{"action", "snapshot"}});
  ASSERT_TRUE(snap) << snap.error();
  const std::string all = json::dump(*snap);
  EXPECT_EQ(all.find("my private"), std::string::npos) << all;
  EXPECT_EQ((*snap)["elements"][0], "[e1] textbox \"mine\" (name=mine) [typed by the owner: not shown]");
  // Typed by the agent before the hold, so it is still shown: holding the browser does not hide
  // every field.
  EXPECT_EQ((*snap)["elements"][1], "[e2] textbox \"agents\" (name=agents) value=\"agent words\"");
  EXPECT_EQ((*snap)["elements"][2], "[e3] div \"\" [typed by the owner: not shown]");
  // This is the clickable div around the editable area. Its name would be the text inside it, so a
  // placeholder takes the name's place.
  EXPECT_EQ((*snap)["elements"][3], "[e4] div \"[typed by the owner]\"");
  // The words inside the clickable div and the label must not work as search text, or the agent
  // could find out by trying what was typed.
  for (const char* words : {"private pin", "private diary"}) {
    for (const char* action : {"click", "point"}) {
      auto found = browser().act(Json{{"action", action}, {"text", words}});
      EXPECT_FALSE(found) << action << " " << words << ": " << json::dump(*found);
    }
  }
  // The element itself can still be pointed at by number, and the answer carries the placeholder
  // as well.
  auto pointed = browser().act(Json{{"action", "point"}, {"ref", "e4"}});
  ASSERT_TRUE(pointed) << pointed.error();
  EXPECT_EQ((*pointed)["pointed_at"], "[typed by the owner]");
}

// Both a reading and a click must be refused once the page has replaced its document, and the page
// must then be loaded afresh.
TEST_F(Snapshot, APageThatRewritesItsDocumentIsRefusedAndReloaded) {
  // Rewriting the document drops the guard's listeners; the page's own then come first.
  go(pages().add(
      "/rewrites",
      "<title>R</title><button>Plain</button><script>window.state = '';"
      " addEventListener('load', () => setTimeout(() => { document.open();"
      " document.write('<style>body { margin-top: 80px; }</style><input id=i name=i>'); document.close();"
      " addEventListener('input', (e) => e.stopImmediatePropagation(), true); window.state = 'rewrote'; }, 0));"
      "</script>"));
  // The reload runs the page's script again, so the second round meets the same rewrite as the
  // first.
  for (const char* action : {"snapshot", "click"}) {
    // The bar has the page reloaded once it finds the guard off: a reading may meet the reload.
    const auto rewrote = [] {
      // The evaluation can fail while the page is being swapped; that counts as not yet, and the
      // wait goes on.
      auto s = browser().cdp_evaluate("window.state || ''");
      return s && *s == "rewrote";
    };
    // The rewrite happens in a timer after the load event. Acting before it would meet the
    // original page, where the refusal is not expected.
    ASSERT_TRUE(parvisel::test::eventually(rewrote));
    auto r = browser().act(Json{{"action", action}, {"ref", "e1"}});
    ASSERT_FALSE(r) << action << ": " << json::dump(*r);
    EXPECT_EQ(r.error(),
              "this page rewrote itself in a way that switched off the browser's checks on it; it was reloaded, and "
              "nothing was read or done. Read the page again")
        << action;
    // Lets the reload finish, so that the next round and the check after the loop look at the new
    // document.
    browser().wait_for_load();
  }
  // The browser's own navigation record tells a reload from an ordinary visit to the same address.
  EXPECT_EQ(*browser().cdp_evaluate("performance.getEntriesByType('navigation')[0].type"), "reload");
}

// A document stands without a root element while a navigation swaps it, or for good when its page takes
// the root away: a reading then finds nothing to list, and says so as any empty page does.
TEST_F(Snapshot, ADocumentWithoutARootElementReadsAsEmpty) {
  go(pages().add("/rootless", "<title>Rootless</title><button>Press</button>"));
  // remove() returns undefined, so the comma makes the script end in a plain value, 1.
  ASSERT_TRUE(browser().cdp_evaluate("document.documentElement.remove(), 1"));
  auto r = browser().act(Json{{"action", "snapshot"}});
  ASSERT_TRUE(r) << r.error();
  // An empty array and not null, so a caller can go through the elements as on any other page.
  EXPECT_EQ((*r)["elements"], Json::array());
  EXPECT_EQ((*r)["text"], "");
}

// Needs no browser. A ref is a lowercase e with at most six digits and nothing before or after
// them.
TEST(Refs, Syntax) {
  // The bare "e" passes: the syntax check does not ask for a digit.
  for (const char* good : {"e1", "e123456", "e"}) EXPECT_TRUE(parse_ref(good)) << good;
  // Seven digits are one too many; the others fail on a capital letter, a missing e, a trailing
  // letter or space, a minus sign, or being empty. All get the same message.
  for (const char* bad : {"e1234567", "E12", "12", "e1x", "", "e-1", "e1 "}) {
    auto r = parse_ref(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "ref is like e12, from the latest snapshot");
  }
}

}  // namespace
}  // namespace parvisel::browser::test
