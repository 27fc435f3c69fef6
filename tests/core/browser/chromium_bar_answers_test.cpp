// The agent's DevTools answers on real pages, as the page would give them without the owner's control
// bar: what they count agrees with what they hand out, selectors and searches find what the page holds,
// and the bar's inside stays out of markup wherever a script puts its host.
#include <functional>
#include <map>
#include <set>

#include "tests/core/browser/chromium_fixture.hpp"

namespace parvisel::browser::test {
namespace {

class BarAnswers : public ChromiumSuite {
 protected:
  static Json ok(const std::string& method, Json params = Json::object(), Json extra = Json::object()) {
    auto r = cdp(method, params, std::move(extra));
    EXPECT_TRUE(r) << method << " " << json::dump(params) << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }
  static void open(const std::string& path, const std::string& html) {
    auto r = browser().act(Json{{"action", "open"}, {"url", pages().add(path, html)}});
    ASSERT_TRUE(r) << r.error();
    browser().show("idle", "");
    ASSERT_TRUE(bar_shows(browser(), "Your agent can use this browser"));
  }
  static Json page_value(const std::string& expression) {
    auto r = browser().act(Json{{"action", "eval"}, {"expression", expression}});
    EXPECT_TRUE(r) << expression << ": " << (r ? "" : r.error());
    return r ? (*r)["value"] : Json();
  }
  // The id attribute of the node the agent's connection names by this id (its tag when it has none).
  static std::string id_of(const Json& node_id) {
    auto d = browser().cdp_call("DOM.describeNode", Json{{"nodeId", node_id}}, 5s);
    const Json& node = d ? json::at_or_null(*d, "node") : Json();
    const Json& attrs = json::at_or_null(node, "attributes");
    for (size_t i = 0; attrs.is_array() && i + 1 < attrs.size(); i += 2)
      if (attrs[i] == "id") return attrs[i + 1];
    return d ? json::text_at(node, "localName") : "(no node)";
  }
  // The node id of the first frame's document in a document described whole.
  static Json frame_document(const Json& node) {
    if (const Json* inner = json::find(node, "contentDocument")) return (*inner)["nodeId"];
    for (const Json& k : json::at_or_null(node, "children"))
      if (Json found = frame_document(k); !found.is_null()) return found;
    return nullptr;
  }
};

// The document as a DevTools client pictures it from what it is handed: a node's children once they
// are listed, and its count of children as last told. What the answers and events tell that does not
// fit the picture is a fault.
struct Picture {
  std::map<std::int64_t, std::vector<std::int64_t>> children;
  std::map<std::int64_t, std::int64_t> count;
  std::map<std::int64_t, std::vector<std::int64_t>> counts_told;  // by childNodeCountUpdated
  std::map<std::int64_t, std::string> names;                      // node name, or #id when it has one
  std::vector<std::string> faults;

  std::string name(std::int64_t id) const { return names.contains(id) ? names.at(id) : std::to_string(id); }

  void take(const Json& node) {
    const std::int64_t id = json::as_i64(node["nodeId"]).value_or(0);
    std::string n = json::text_at(node, "nodeName");
    const Json& attrs = json::at_or_null(node, "attributes");
    for (size_t i = 0; attrs.is_array() && i + 1 < attrs.size(); i += 2)
      if (attrs[i] == "id") n = "#" + attrs[i + 1].get<std::string>();
    names[id] = n;
    if (auto c = json::as_i64(json::at_or_null(node, "childNodeCount"))) count[id] = *c;
    if (const Json* kids = json::find(node, "children")) given(id, *kids);
  }
  void given(std::int64_t parent, const Json& kids) {
    std::vector<std::int64_t> ids;
    for (const Json& k : kids) {
      take(k);
      ids.push_back(json::as_i64(k["nodeId"]).value_or(0));
    }
    if (count.contains(parent) && count[parent] != static_cast<std::int64_t>(ids.size()))
      faults.push_back(name(parent) + " counts " + std::to_string(count[parent]) + " children but is given " +
                       std::to_string(ids.size()));
    children[parent] = std::move(ids);
    count[parent] = static_cast<std::int64_t>(children[parent].size());
  }
  void apply(const Json& event) {
    const std::string method = json::text_at(event, "method");
    const Json& p = json::at_or_null(event, "params");
    const std::int64_t parent = json::as_i64(json::at_or_null(p, "parentNodeId")).value_or(0);
    if (method == "DOM.setChildNodes") {
      given(json::as_i64(p["parentId"]).value_or(0), p["nodes"]);
    } else if (method == "DOM.childNodeInserted") {
      take(p["node"]);
      auto& kids = children[parent];
      const std::int64_t before = json::as_i64(p["previousNodeId"]).value_or(0);
      auto at = before == 0 ? kids.begin() : std::find(kids.begin(), kids.end(), before);
      if (before != 0 && at == kids.end()) {
        faults.push_back(name(parent) + " is given a node after " + std::to_string(before) +
                         ", which it does not hold");
        return;
      }
      kids.insert(before == 0 ? at : at + 1, json::as_i64(p["node"]["nodeId"]).value_or(0));
      ++count[parent];
    } else if (method == "DOM.childNodeRemoved") {
      auto& kids = children[parent];
      const auto at = std::find(kids.begin(), kids.end(), json::as_i64(p["nodeId"]).value_or(0));
      if (at == kids.end()) {
        faults.push_back(name(parent) + " loses " + json::dump(p["nodeId"]) + ", which it does not hold");
        return;
      }
      kids.erase(at);
      --count[parent];
    } else if (method == "DOM.childNodeCountUpdated") {
      const std::int64_t id = json::as_i64(p["nodeId"]).value_or(0);
      count[id] = json::as_i64(p["childNodeCount"]).value_or(-1);
      counts_told[id].push_back(count[id]);
    }
  }
  void apply_all(const Json& answer) {
    for (const Json& e : json::at_or_null(answer, "events")) apply(e);
  }
  std::int64_t named(const std::string& n) const {
    for (const auto& [id, name] : names)
      if (name == n) return id;
    return 0;
  }
  std::vector<std::string> names_under(std::int64_t parent) const {
    std::vector<std::string> out;
    if (children.contains(parent))
      for (std::int64_t k : children.at(parent)) out.push_back(name(k));
    return out;
  }
};

// The agent follows the document with the bar's host and a pointer mark on the root, while the page adds
// a node after the bar, puts the bar into an empty box and takes it down (the bar comes back each time):
// every count it is told agrees with the children it is given, and its picture ends as the page's own.
TEST_F(BarAnswers, CountsAgreeWithTheChildrenTheAgentIsGiven) {
  open("/picture", "<title>Picture</title><p id=a>a</p><div id=box></div><p id=b>b</p>");
  ASSERT_TRUE(browser().act(Json{{"action", "point"}, {"x", 40}, {"y", 40}, {"note", "here"}}));
  Picture picture;
  const Json doc = ok("DOM.getDocument", Json{{"depth", 1}}, Json{{"events", Json::array({"DOM."})}});
  picture.take(doc["result"]["root"]);
  const std::int64_t html = picture.named("HTML");
  ASSERT_NE(html, 0);
  picture.apply_all(ok("DOM.requestChildNodes", Json{{"nodeId", html}}));
  const std::int64_t body = picture.named("BODY");
  ASSERT_NE(body, 0);
  const Json told = ok("DOM.describeNode", Json{{"nodeId", body}});
  picture.apply_all(ok("DOM.requestChildNodes", Json{{"nodeId", body}}));
  EXPECT_EQ(told["result"]["node"]["childNodeCount"], picture.children[body].size());
  EXPECT_EQ(picture.names_under(body), (std::vector<std::string>{"#a", "#box", "#b"}));

  page_value("document.documentElement.append(Object.assign(document.createElement('p'), {id: 'late'})); 1");
  page_value("box.appendChild(document.getElementById('parvisel-bar')); 1");
  page_value("document.getElementById('parvisel-bar').remove(); 1");
  // The page's next turn: the bar is back by then, and all the page did is told.
  picture.apply_all(
      ok("Runtime.evaluate", Json{{"expression", "new Promise((r) => setTimeout(r))"}, {"awaitPromise", true}}));
  EXPECT_EQ(page_value("document.getElementById('parvisel-bar').parentNode === document.documentElement"), true);

  EXPECT_EQ(picture.faults, std::vector<std::string>{});
  EXPECT_EQ(picture.names_under(html), (std::vector<std::string>{"HEAD", "BODY", "#late"}));
  EXPECT_EQ(picture.names_under(body), (std::vector<std::string>{"#a", "#box", "#b"}));
  const std::int64_t box = picture.named("#box");
  for (std::int64_t n : picture.counts_told[box]) EXPECT_EQ(n, 0) << "a count told for the empty box";
}

// A page of lists, links and a frame, with the bar's host and a pointer mark on its root.
const std::string kSelectPage =
    "<title>Select</title><body id=page>"
    "<ul id=top><li id=l1><a id=one href='#one'>one</a></li><li id=l2><a id=two href='#two'>two</a>"
    "<ul id=nested><li id=x>x</li><li id=y>y</li></ul></li><li id=l3><a id=three href='#three'>three</a></li></ul>"
    "<div id=solo><li id=only>only</li></div><p id=p1>p</p><div id=empty></div><p id=p2>last p</p>"
    "<a id=loose href='#loose'>loose</a>"
    "<iframe id=frame srcdoc='<div id=in><button id=b1>1</button><button id=b2>2</button></div>'></iframe>";

// Selectors find what the page without the bar finds, also where the bar's place among the page's nodes
// would change it, in every spelling; asked of the document and of a frame's document, which has no bar.
TEST_F(BarAnswers, SelectorsFindWhatThePageWithoutTheBarFinds) {
  open("/select", kSelectPage);
  ASSERT_TRUE(browser().act(Json{{"action", "point"}, {"x", 40}, {"y", 40}, {"note", "here"}}));
  struct Case {
    std::string selector;
    std::vector<std::string> finds;  // by id (or tag), in order
    bool in_frame = false;           // asked of the frame's document
  };
  const auto check = [&](const Case& c) {
    SCOPED_TRACE(c.selector);
    const Json doc = ok("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}})["result"]["root"];
    const Json root = c.in_frame ? frame_document(doc) : doc["nodeId"];
    auto all = cdp("DOM.querySelectorAll", Json{{"nodeId", root}, {"selector", c.selector}});
    auto first = cdp("DOM.querySelector", Json{{"nodeId", root}, {"selector", c.selector}});
    ASSERT_TRUE(all) << all.error();
    ASSERT_TRUE(first) << first.error();
    std::vector<std::string> found;
    for (const Json& id : (*all)["result"]["nodeIds"]) found.push_back(id_of(id));
    EXPECT_EQ(found, c.finds);
    const Json& one = (*first)["result"]["nodeId"];
    EXPECT_EQ(one == 0 ? "(none)" : id_of(one), c.finds.empty() ? "(none)" : c.finds.front());
  };
  const std::vector<Case> cases{
      // The bar's nodes only ever find themselves here.
      {"li", {"l1", "l2", "x", "y", "l3", "only"}},
      {"a[href='#two']", {"two"}},
      {"div", {"solo", "empty"}},
      {"body ~ *", {}},
      {":root > :not(head)", {"page"}},
      // Neighbours and content weighed away from the bar.
      {"li:last-child", {"y", "l3", "only"}},
      {"#nested > li:last-child", {"y"}},
      {"p:last-of-type", {"p2"}},
      {"li:only-child", {"only"}},
      {"li:has(> ul)", {"l2"}},
      {"div:empty", {"empty"}},
      {"li:nth-last-child(1)", {"y", "l3", "only"}},
      {"ul:has(li)", {"top", "nested"}},
      {"li:nth-child(2)", {"l2", "y"}},
      {"button:last-child", {"b2"}, true},
      {"#in > :nth-child(1)", {"b1"}, true},
      // Neighbours and content weighed beside the bar: the body is the root's last child without it.
      {":not(:last-child) > a", {"one", "two"}},
      {"body:last-child", {"page"}},
      {":root > :last-child", {"page"}},
      {":root > :nth-last-child(2)", {"head"}},
      {":root:has(> div)", {}},
      {"body + *", {}},
      {":has(+ body)", {"head"}},
      // Other spellings of the same.
      {":is(body):last-child", {"page"}},
      {":where(:not(:last-child)) > a", {"one", "two"}},
      {"body:l\\61st-child", {"page"}},
      {"body/**/:last-child", {"page"}},
      {"BODY:LAST-CHILD", {"page"}},
      {"body:not(:hover):last-child", {"page"}},
      {":root > :nth-child(2 of :not(:focus-within)):last-child", {"page"}},
  };
  for (const Case& c : cases) check(c);
  // A node of the page after the bar's.
  page_value("document.documentElement.append(Object.assign(document.createElement('span'), {id: 'after'})); 1");
  for (const Case& c : std::vector<Case>{{"div + span", {}},
                                         {"body + span", {"after"}},
                                         {":root > span:last-child", {"after"}},
                                         {":root > :nth-child(3)", {"after"}},
                                         {"body ~ *", {"after"}}})
    check(c);

  // The page keeps the bar's host in a shadow tree of its own: there, a selector that weighs neighbours
  // cannot be answered as without the bar and is refused with its reason, one that does not leaves the host
  // out; another shadow tree answers as it is.
  page_value(
      "const held = document.getElementById('solo').attachShadow({mode: 'open'}),"
      " free = document.getElementById('empty').attachShadow({mode: 'open'});"
      " held.innerHTML = '<i id=s1></i><i id=s2></i>'; free.innerHTML = '<b id=t1></b><b id=t2></b>';"
      " const host = document.getElementById('parvisel-bar');"
      " const keep = () => { if (host.parentNode !== held) held.append(host); };"
      " new MutationObserver(keep).observe(document.documentElement, {childList: true}); keep(); 1");
  std::map<std::string, Json> shadows;  // the host's id -> its shadow root's node id
  std::function<void(const Json&)> find = [&](const Json& n) {
    for (const Json& r : json::at_or_null(n, "shadowRoots"))
      for (const Json& k : json::at_or_null(r, "children")) shadows[id_of(k["nodeId"])] = r["nodeId"];
    for (const Json& k : json::at_or_null(n, "children")) find(k);
  };
  find(ok("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}})["result"]["root"]);
  ASSERT_TRUE(shadows.contains("s1") && shadows.contains("t1"));
  const auto ask = [&](const Json& root, const std::string& selector) {
    auto r = cdp("DOM.querySelectorAll", Json{{"nodeId", root}, {"selector", selector}});
    std::vector<std::string> found;
    if (r)
      for (const Json& id : (*r)["result"]["nodeIds"]) found.push_back(id_of(id));
    return r ? ::testing::PrintToString(found) : r.error();
  };
  EXPECT_EQ(ask(shadows["s1"], "*"), ::testing::PrintToString(std::vector<std::string>{"s1", "s2"}));
  EXPECT_NE(ask(shadows["s1"], "i:last-child").find("DOM.querySelectorAll is refused: its selector weighs"),
            std::string::npos);
  EXPECT_EQ(ask(shadows["t1"], "b:last-child"), ::testing::PrintToString(std::vector<std::string>{"t2"}));
}

// A search, read as plain text, a selector and an XPath expression in every document, finds what the
// page without the bar finds, or is refused with its reason where the bar's place makes the browser miss
// a node; the bar's nodes, which it found and the connection now knows, stay out of reach by their ids.
TEST_F(BarAnswers, SearchesFindWhatThePageWithoutTheBarFinds) {
  open("/search", kSelectPage);
  ASSERT_TRUE(browser().act(Json{{"action", "point"}, {"x", 40}, {"y", 40}, {"note", "here"}}));
  struct Case {
    std::string query;
    std::vector<std::string> finds;  // by id (or tag), in order
  };
  const auto root = json::as_i64(ok("DOM.getDocument", Json{{"depth", 0}})["result"]["root"]["nodeId"]);
  ASSERT_TRUE(root);
  for (const Case& c : std::vector<Case>{{"//li[2]", {"l2", "y"}},
                                         {"//a[@href='#two']", {"two"}},
                                         {"//li[@id='y']", {"y"}},
                                         {"//li[last()]", {"y", "l3", "only"}},
                                         {"//li[@id='y']/preceding::a", {"one", "two"}},
                                         {"//body/following-sibling::*", {}},
                                         {"count(//li)", {}},
                                         {"li:last-child", {"y", "l3", "only"}},
                                         {":not(:last-child) > a", {"one", "two"}},
                                         {"  li:has(+ li) > a ", {"one", "two"}},
                                         {"Take over", {}}}) {
    SCOPED_TRACE(c.query);
    auto search = cdp("DOM.performSearch", Json{{"query", c.query}});
    ASSERT_TRUE(search) << search.error();
    const Json& id = (*search)["result"]["searchId"];
    const auto count = json::as_i64((*search)["result"]["resultCount"]).value_or(-1);
    EXPECT_EQ(count, static_cast<std::int64_t>(c.finds.size()));
    if (count <= 0) continue;
    auto results = cdp("DOM.getSearchResults", Json{{"searchId", id}, {"fromIndex", 0}, {"toIndex", count}});
    ASSERT_TRUE(results) << results.error();
    std::vector<std::string> found;
    for (const Json& n : (*results)["result"]["nodeIds"]) found.push_back(id_of(n));
    EXPECT_EQ(found, c.finds);
    EXPECT_FALSE(cdp("DOM.getSearchResults", Json{{"searchId", id}, {"fromIndex", 0}, {"toIndex", count + 1}}));
  }
  // Without the bar the root's last child is the body, which the browser, finding the bar's, misses.
  for (const std::string query : {"/html/*[last()]", ":root > :last-child", "body:last-child"}) {
    auto search = cdp("DOM.performSearch", Json{{"query", query}});
    ASSERT_FALSE(search) << query;
    EXPECT_NE(search.error().find("DOM.performSearch is refused: read as "), std::string::npos) << search.error();
  }
  // Every node the connection numbered since, asked for by its number with all it holds.
  std::string shown;
  for (std::int64_t n = *root; n < *root + 300; ++n)
    for (const char* method : {"DOM.describeNode", "DOM.getOuterHTML"}) {
      Json params{{"nodeId", n}};
      if (method == std::string("DOM.describeNode"))
        params.update(Json{{"depth", -1}, {"pierce", true}});
      else
        params["includeShadowDOM"] = true;
      if (auto r = cdp(method, params)) shown += json::dump(*r);
    }
  for (const char* words : {"can use this browser", "Take over", "Pause", "here"}) {
    EXPECT_EQ(shown.find(words), std::string::npos) << words;
  }
}

// A page keeps the bar's host in its body, against the bar, and adds and takes away a node beside it on a
// loop, while the agent asks which child stands at a place: every answer holds for the page
// as it was answered, and answers keep coming.
TEST_F(BarAnswers, AnAnswerHoldsForThePageAsItWasAnswered) {
  struct Case {
    const char* name;
    std::string page;      // the body's own children
    std::string toggle;    // what the page does over and over
    std::string selector;  // what the agent asks, over and over
    bool finds_e = false;  // without the bar, it finds #e while #d is in; else never anything
  };
  // Each turn its own task, a few milliseconds apart: the page changes between any two of the agent's
  // round trips, yet makes no more events than a slow machine reads.
  const std::string loop = " const step = () => { toggle(); setTimeout(step); }; step(); 1";
  for (const Case& c : std::vector<Case>{
           // Seven children and the bar's host, then #e in and out: the body never has a ninth child.
           {"a node in and out after the host", "<p>1</p><p>2</p><p>3</p><p>4</p><p>5</p><p>6</p><p id=last>7</p>",
            "const e = Object.assign(document.createElement('p'), {id: 'e'});"
            " const toggle = () => { if (e.parentNode) e.remove(); else document.body.append(e); };",
            "body > :nth-child(9)"},
           // Six children, the host, #d in and out, and #e: #e is the eighth while #d is in.
           {"a node in and out between the host and another",
            "<p>1</p><p>2</p><p>3</p><p>4</p><p>5</p><p id=last>6</p><p id=e>e</p>",
            "const d = Object.assign(document.createElement('p'), {id: 'd'}), e = document.getElementById('e');"
            " const toggle = () => { if (d.parentNode) d.remove(); else document.body.insertBefore(d, e); };",
            "body > :nth-child(8)", true},
       }) {
    SCOPED_TRACE(c.name);
    open("/race", "<title>Race</title>" + c.page);
    (void)ok("Runtime.evaluate", Json{{"expression", "1"}}, Json{{"events", Json::array()}});  // no events
    const Json root = ok("DOM.getDocument", Json{{"depth", 0}})["result"]["root"]["nodeId"];
    const Json e = ok("DOM.querySelector", Json{{"nodeId", root}, {"selector", "#e"}})["result"]["nodeId"];
    // The host stays right after #last, taken back there whenever the bar puts it on the root.
    page_value("const host = document.getElementById('parvisel-bar'), last = document.getElementById('last'); " +
               c.toggle +
               " const keep = () => { if (host.previousSibling !== last) last.after(host); };"
               " new MutationObserver(keep).observe(document.documentElement, {childList: true}); keep();" +
               loop);
    int answered = 0, found_e = 0;
    std::vector<std::string> wrong;
    for (int i = 0; i < 40; ++i) {
      auto r = cdp("DOM.querySelectorAll", Json{{"nodeId", root}, {"selector", c.selector}});
      if (!r) continue;
      ++answered;
      for (const Json& id : (*r)["result"]["nodeIds"]) {
        if (c.finds_e && id == e) {
          ++found_e;
        } else {
          wrong.push_back(json::dump(id));
        }
      }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_GE(answered, 30);
    if (c.finds_e) {
      EXPECT_GT(found_e, 0);
    }
    page_value("location.reload(), 1");  // ends the page's loop
  }
}

// The agent's own script moves the bar's host between the body and a template on a loop:
// markup with shadow trees, of the template and of the body, never shows the bar's inside, and is given
// where the host was elsewhere as it was made.
TEST_F(BarAnswers, MarkupShowsNothingOfTheBarsInsideWhileItsHostMoves) {
  open("/moves", "<title>Moves</title><template id=t><p>in</p></template><p id=x>page</p>");
  (void)ok("Runtime.evaluate", Json{{"expression", "1"}}, Json{{"events", Json::array()}});  // no events
  const Json root = ok("DOM.getDocument", Json{{"depth", 0}})["result"]["root"]["nodeId"];
  std::map<std::string, Json> nodes;
  for (const char* selector : {"#t", "body"})
    nodes[selector] = ok("DOM.querySelector", Json{{"nodeId", root}, {"selector", selector}})["result"]["nodeId"];
  page_value(
      "const host = document.getElementById('parvisel-bar'), t = document.getElementById('t');"
      " const step = () => { if (host.parentNode === document.body) t.content.append(host);"
      " else document.body.append(host); setTimeout(step); }; step(); 1");
  int given = 0;
  std::vector<std::string> leaks;
  for (int i = 0; i < 60; ++i)
    for (const auto& [selector, node] : nodes) {
      auto markup = cdp("DOM.getOuterHTML", Json{{"nodeId", node}, {"includeShadowDOM", true}});
      const std::string shown = markup ? json::dump(*markup) : markup.error();
      if (markup) ++given;
      for (const char* words : {"Your agent", "Take over", "Pause", "parvisel-bar-inside"})
        if (shown.find(words) != std::string::npos) leaks.push_back(selector + ": " + words);
    }
  EXPECT_EQ(leaks, std::vector<std::string>{});
  EXPECT_GT(given, 0);
  page_value("location.reload(), 1");
}

// A page script, the agent's own among them, keeps the bar's host in a template, a node out of the
// document, or a document of its own: markup with shadow trees of what holds it, or of the whole
// document, is refused, and shows nothing of the bar's inside.
TEST_F(BarAnswers, TheBarsInsideStaysOutOfMarkupWhereverItsHostIs) {
  struct Case {
    const char* name;
    std::string place;  // an expression for where the host is kept
    std::string asked;  // an expression for the node whose markup is asked for
  };
  for (const Case& c : std::vector<Case>{
           {"a template", "document.getElementById('t').content", "document.getElementById('t')"},
           {"a template's template", "document.getElementById('t').content.firstChild.content",
            "document.getElementById('t')"},
           {"a node out of the document", "window.kept = document.createElement('div')", "kept"},
           {"a document of its own", "(window.kept = document.implementation.createHTMLDocument('x')).body", "kept"}}) {
    SCOPED_TRACE(c.name);
    open("/keeps", "<title>Keeps</title><template id=t><template><i>in</i></template></template><p id=x>page</p>");
    // Put back by the bar at once, the host is taken again as it comes.
    page_value("const host = document.getElementById('parvisel-bar'), place = " + c.place +
               "; const keep = () => { if (host.parentNode !== place) place.appendChild(host); };"
               " new MutationObserver(keep).observe(document.documentElement, {childList: true}); keep(); 1");
    ASSERT_EQ(page_value("new Promise((r) => setTimeout(r)).then(() => !document.getElementById('parvisel-bar'))"),
              true);
    // A node of another document is not handed out at all.
    auto holder = cdp("Runtime.evaluate", Json{{"expression", c.asked}});
    std::vector<Json> asked{Json{{"nodeId", ok("DOM.getDocument", Json{{"depth", 0}})["result"]["root"]["nodeId"]}}};
    if (holder) asked.push_back(Json{{"objectId", (*holder)["result"]["result"]["objectId"]}});
    // The events the agent reads beside, as the bar is drawn and its host moved, show nothing of it either.
    const Json watching{{"events", Json::array({"DOM."})}};
    for (Json params : asked) {
      // Without shadow trees the markup is the page's own.
      auto plain = cdp("DOM.getOuterHTML", params, watching);
      EXPECT_TRUE(plain) << plain.error();
      params["includeShadowDOM"] = true;
      auto markup = cdp("DOM.getOuterHTML", params, watching);
      const std::string shown = markup ? json::dump(*markup) : markup.error();
      EXPECT_EQ(shown.find("can use this browser"), std::string::npos) << shown.substr(0, 2000);
      EXPECT_EQ(shown.find("Take over"), std::string::npos) << shown.substr(0, 2000);
    }
  }
}

// The page puts nodes in after the bar's host, the root's last child, and changes them again before the
// agent reads the events: each is told where it was put in among the nodes the agent holds, as the page
// stood then, so the agent's picture ends as the page's own.
TEST_F(BarAnswers, NodesPutInAfterTheBarAreToldInTheirPlace) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> ends;  // the root's children
  };
  for (const Case& c : std::vector<Case>{
           {"put in and taken out again",
            "const x = Object.assign(document.createElement('p'), {id: 'x'}); document.documentElement.append(x);"
            " x.remove(); 1",
            {"HEAD", "BODY"}},
           {"a second put in between the bar and the first",
            "document.documentElement.append(Object.assign(document.createElement('p'), {id: 'x'}));"
            "document.getElementById('parvisel-bar').after(Object.assign(document.createElement('p'), {id: 'z'})); 1",
            {"HEAD", "BODY", "#z", "#x"}},
       }) {
    SCOPED_TRACE(c.name);
    open("/after", "<title>After</title><p id=a>a</p><div id=box></div><p id=b>b</p>");
    Picture picture;
    picture.take(ok("DOM.getDocument", Json{{"depth", 1}}, Json{{"events", Json::array({"DOM."})}})["result"]["root"]);
    const std::int64_t html = picture.named("HTML");
    ASSERT_NE(html, 0);
    picture.apply_all(ok("DOM.requestChildNodes", Json{{"nodeId", html}}));
    picture.apply_all(ok("Runtime.evaluate", Json{{"expression", c.script}}));
    EXPECT_EQ(picture.faults, std::vector<std::string>{});
    EXPECT_EQ(picture.names_under(html), c.ends);
  }
}

// Every backend node id anywhere in the value.
void backend_ids(const Json& value, std::set<std::int64_t>& out) {
  if (auto id = json::as_i64(json::at_or_null(value, "backendNodeId"))) out.insert(*id);
  if (value.is_structured())
    for (const Json& v : value) backend_ids(v, out);
}

// Events caught on a document, as the bar is drawn anew under its closed root, number its nodes as the
// connection did then: once the agent is on a new document or another tab, where those numbers name
// other nodes, none of them is handed on as a node of the page it is on.
TEST_F(BarAnswers, EventsOfADocumentLeftBehindHandOutNothingOfIt) {
  const std::string next = pages().add("/next",
                                       "<title>Next</title><div id=many></div><script>for (let i = 0; i < 300; i++) "
                                       "many.append(document.createElement('i'));</script>");
  for (const bool other_tab : {false, true}) {
    SCOPED_TRACE(other_tab ? "another tab" : "a new document");
    open("/left", "<title>Left</title><p>left</p>");
    const std::string left = browser().target_id();
    (void)ok("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}}, Json{{"events", Json::array({"DOM."})}});
    page_value("1");  // an action: the bar is drawn busy and idle again
    if (other_tab) {
      ASSERT_TRUE(browser().cdp_call(
          "Runtime.evaluate",
          Json{{"expression", "setTimeout(() => { window.other = open('/next'); }, 10); 1"}, {"userGesture", true}},
          5s));
      std::string popup;
      ASSERT_TRUE(parvisel::test::eventually([&] {
        browser().poll();
        if (auto targets = page_targets(browser().devtools_port()))
          for (const Json& t : *targets)
            if (json::text_at(t, "url") == next && json::text_at(t, "title") == "Next") popup = json::text_at(t, "id");
        return !popup.empty();
      }));
      ASSERT_TRUE(browser().act(Json{{"action", "switch_tab"}, {"tab", popup}}));
    } else {
      ASSERT_TRUE(browser().act(Json{{"action", "open"}, {"url", next}}));
    }
    const Json doc = ok("DOM.getDocument", Json{{"depth", -1}, {"pierce", true}});
    std::set<std::int64_t> page;
    backend_ids(doc["result"], page);
    std::set<std::int64_t> handed;
    backend_ids(doc["events"], handed);
    for (std::int64_t id : handed)
      EXPECT_TRUE(page.contains(id)) << "node " << id << " in " << json::dump(doc["events"]).substr(0, 2000);
    if (other_tab) {
      ASSERT_TRUE(browser().act(Json{{"action", "switch_tab"}, {"tab", left}}));
      (void)browser().cdp_evaluate("window.other.close(), 1");
    }
  }
}

}  // namespace
}  // namespace parvisel::browser::test
