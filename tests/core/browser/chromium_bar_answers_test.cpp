// The agent's DevTools answers on real pages, as the page would give them without the owner's control
// bar: what they count agrees with what they hand out, selectors and searches find what the page holds,
// and the bar's inside stays out of markup wherever a script puts its host.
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
  // The id attribute of the node the agent's connection names by this id.
  static std::string id_of(const Json& node_id) {
    auto d = browser().cdp_call("DOM.describeNode", Json{{"nodeId", node_id}}, 5s);
    const Json& attrs = d ? json::at_or_null(json::at_or_null(*d, "node"), "attributes") : Json();
    for (size_t i = 0; attrs.is_array() && i + 1 < attrs.size(); i += 2)
      if (attrs[i] == "id") return attrs[i + 1];
    return d ? "(no id)" : "(no node)";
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

// The agent follows the document with the bar's host in the body and a pointer mark on the root, while
// the page adds a node after the bar, puts the bar into an empty box and takes it down (the bar comes
// back each time): every count it is told agrees with the children it is given, and its picture ends
// as the page's own.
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

  page_value("document.body.append(Object.assign(document.createElement('p'), {id: 'late'})); 1");
  page_value("box.appendChild(document.getElementById('parvisel-bar')); 1");
  page_value("document.getElementById('parvisel-bar').remove(); 1");
  // The page's next turn: the bar is back by then, and all the page did is told.
  picture.apply_all(
      ok("Runtime.evaluate", Json{{"expression", "new Promise((r) => setTimeout(r))"}, {"awaitPromise", true}}));
  EXPECT_EQ(page_value("document.getElementById('parvisel-bar').parentNode === document.body"), true);

  EXPECT_EQ(picture.faults, std::vector<std::string>{});
  EXPECT_EQ(picture.names_under(body), (std::vector<std::string>{"#a", "#box", "#b", "#late"}));
  const std::int64_t box = picture.named("#box");
  for (std::int64_t n : picture.counts_told[box]) EXPECT_EQ(n, 0) << "a count told for the empty box";
}

// A selector, or a search, answers what it would on the page without the bar, or is refused with its
// reason; the plain ones, which the bar cannot change, answer.
TEST_F(BarAnswers, SelectorsAndSearchesFindWhatThePageHolds) {
  open("/select", "<title>Select</title><p id=a>a</p><div id=h>x</div><p id=b>b</p>");
  struct Case {
    std::string selector;
    std::vector<std::string> page_finds;  // by id, in order
    bool answers = false;                  // it must not be refused
  };
  const auto check = [&](const Case& c) {
    SCOPED_TRACE(c.selector);
    const Json root = ok("DOM.getDocument", Json{{"depth", 0}})["result"]["root"]["nodeId"];
    auto all = cdp("DOM.querySelectorAll", Json{{"nodeId", root}, {"selector", c.selector}});
    auto first = cdp("DOM.querySelector", Json{{"nodeId", root}, {"selector", c.selector}});
    if (!all || !first) {
      EXPECT_FALSE(c.answers) << (all ? first.error() : all.error());
      for (const auto* r : {&all, &first}) {
        if (!*r) {
          EXPECT_NE(r->error().find(" is refused: its selector "), std::string::npos) << r->error();
        }
      }
      return;
    }
    std::vector<std::string> found;
    for (const Json& id : (*all)["result"]["nodeIds"]) found.push_back(id_of(id));
    EXPECT_EQ(found, c.page_finds);
    const Json& one = (*first)["result"]["nodeId"];
    EXPECT_EQ(one == 0 ? "(none)" : id_of(one), c.page_finds.empty() ? "(none)" : c.page_finds.front());
  };
  // The bar's host is the body's last element.
  for (const Case& c : std::vector<Case>{{"div", {"h"}, true},
                                         {"p + div", {"h"}, true},
                                         {"body > p:first-child", {"a"}, true},
                                         {"body > div:last-of-type", {"h"}},
                                         {"body > :last-child", {"b"}},
                                         {"body:has(div ~ div) p", {}},
                                         {"body:not(:has(div ~ div)) > p", {"a", "b"}}})
    check(c);
  // A node of the page after the bar.
  page_value("document.body.append(Object.assign(document.createElement('span'), {id: 'after'})); 1");
  for (const Case& c : std::vector<Case>{{"div + span", {}}, {"div", {"h"}, true}, {"p ~ span", {"after"}}}) check(c);

  // A search counts and hands out the page's own results only.
  (void)ok("DOM.getDocument", Json{{"depth", 0}});
  for (const std::string query : {"div", "body > div:last-of-type", "//body/div[last()]"}) {
    SCOPED_TRACE(query);
    auto search = cdp("DOM.performSearch", Json{{"query", query}});
    if (!search) {
      EXPECT_NE(query, "div") << search.error();
      EXPECT_NE(search.error().find("DOM.performSearch is refused: "), std::string::npos) << search.error();
      continue;
    }
    const Json& id = (*search)["result"]["searchId"];
    EXPECT_EQ((*search)["result"]["resultCount"], 1);
    auto results = cdp("DOM.getSearchResults", Json{{"searchId", id}, {"fromIndex", 0}, {"toIndex", 1}});
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ((*results)["result"]["nodeIds"].size(), 1u);
    EXPECT_EQ(id_of((*results)["result"]["nodeIds"][0]), "h");
    EXPECT_FALSE(cdp("DOM.getSearchResults", Json{{"searchId", id}, {"fromIndex", 0}, {"toIndex", 2}}));
  }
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
               " new MutationObserver(keep).observe(document.body, {childList: true}); keep(); 1");
    ASSERT_EQ(page_value("new Promise((r) => setTimeout(r)).then(() => !document.getElementById('parvisel-bar'))"),
              true);
    // A node of another document is not handed out at all.
    auto holder = cdp("Runtime.evaluate", Json{{"expression", c.asked}});
    std::vector<Json> asked{Json{{"nodeId", ok("DOM.getDocument", Json{{"depth", 0}})["result"]["root"]["nodeId"]}}};
    if (holder) asked.push_back(Json{{"objectId", (*holder)["result"]["result"]["objectId"]}});
    for (Json params : asked) {
      // Without shadow trees the markup is the page's own.
      auto plain = cdp("DOM.getOuterHTML", params);
      EXPECT_TRUE(plain) << plain.error();
      params["includeShadowDOM"] = true;
      auto markup = cdp("DOM.getOuterHTML", params);
      const std::string shown = markup ? json::dump(*markup) : markup.error();
      EXPECT_EQ(shown.find("can use this browser"), std::string::npos) << shown.substr(0, 2000);
      EXPECT_EQ(shown.find("Take over"), std::string::npos) << shown.substr(0, 2000);
    }
  }
}

// The page puts nodes in after the bar's host, the body's last child, and changes them again before the
// agent reads the events: each is told where it was put in among the nodes the agent holds, as the page
// stood then, so the agent's picture ends as the page's own.
TEST_F(BarAnswers, NodesPutInAfterTheBarAreToldInTheirPlace) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> ends;  // the body's children by id
  };
  for (const Case& c : std::vector<Case>{
           {"put in and taken out again",
            "const x = Object.assign(document.createElement('p'), {id: 'x'}); document.body.append(x); x.remove(); 1",
            {"#a", "#box", "#b"}},
           {"a second put in between the bar and the first",
            "document.body.append(Object.assign(document.createElement('p'), {id: 'x'}));"
            "document.getElementById('parvisel-bar').after(Object.assign(document.createElement('p'), {id: 'z'})); 1",
            {"#a", "#box", "#b", "#z", "#x"}},
       }) {
    SCOPED_TRACE(c.name);
    open("/after", "<title>After</title><p id=a>a</p><div id=box></div><p id=b>b</p>");
    Picture picture;
    picture.take(ok("DOM.getDocument", Json{{"depth", 1}}, Json{{"events", Json::array({"DOM."})}})["result"]["root"]);
    picture.apply_all(ok("DOM.requestChildNodes", Json{{"nodeId", picture.named("HTML")}}));
    const std::int64_t body = picture.named("BODY");
    ASSERT_NE(body, 0);
    picture.apply_all(ok("DOM.requestChildNodes", Json{{"nodeId", body}}));
    picture.apply_all(ok("Runtime.evaluate", Json{{"expression", c.script}}));
    EXPECT_EQ(picture.faults, std::vector<std::string>{});
    EXPECT_EQ(picture.names_under(body), c.ends);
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
