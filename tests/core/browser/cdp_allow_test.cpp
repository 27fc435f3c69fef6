// The verdicts on the agent's own DevTools commands, for a tab whose worlds are known.
#include <gtest/gtest.h>

#include "core/browser/cdp_allow.hpp"

namespace parvisel::browser {
namespace {

// The middle number of an object id names the world the object came from. Here it is 3, the id
// SetUp gives the top frame's default world, so the two have to be changed together.
constexpr std::string_view kMainObject = "-4417.3.1";

// Plays the browser's side to a gate without a browser: track takes its events, answered takes its
// answers, and verdict asks about a command. GoogleTest builds a new fixture for each test, so
// worlds, object ids and undo steps do not carry over from one test to the next.
class Gate : public ::testing::Test {
 protected:
  CdpGate gate;

  // The tab as the browser reports it: the top frame's own world (3) and the bar's (4), and the same
  // two in a frame inside the page (5, 6); one object handed out from the page's own world.
  void SetUp() override {
    // Names the tab's top frame before a world is announced: the frameId of the events below is
    // matched against TOP to tell the page's own world from that of a frame inside it.
    gate.reset("TOP");
    // Builds the event in the browser's own shape: id and name sit in context, while the frame and
    // the default mark, which decide whose world it is, sit one level deeper in auxData.
    const auto created = [&](std::int64_t id, const char* frame, const char* name, bool main) {
      gate.track(
          "Runtime.executionContextCreated",
          Json{{"context", {{"id", id}, {"name", name}, {"auxData", {{"frameId", frame}, {"isDefault", main}}}}}});
    };
    // Top frame and default together make this the page's own world, so 3 is the contextId the
    // tests below expect to pass.
    created(3, "TOP", "", true);
    // Same frame as the page's world but not its default one: this row shows that the frame alone
    // does not decide.
    created(4, "TOP", "parvisel_bar", false);
    // Default, but of the frame SUB: the default mark alone does not decide either.
    created(5, "SUB", "", true);
    created(6, "SUB", "parvisel_bar", false);
    // An id has to be seen in an answer before the agent may use it. The table below refuses
    // -4417.3.2, which names the right world but was never handed out; without this line
    // kMainObject would be refused the same way.
    gate.answered(Json{{"result", {{"type", "object"}, {"objectId", kMainObject}}}});
  }
  // admit gives no value for a command it lets through and the refusal text otherwise. It may also
  // rewrite the parameters it is given, so they are taken by value here and the caller's stay as
  // they were.
  std::string verdict(const std::string& method, Json params) { return gate.admit(method, params).value_or("allowed"); }
};

// A command passes two steps: its method must be on the list, then each parameter given must be
// one the method may take and of the right kind. How a number is written counts too: contextId 3
// passes, while 3.0 and the text "3" are refused.
TEST_F(Gate, OnlyNamedMethodsWithParametersOfTheirKindPass) {
  struct Case {
    std::string method;
    Json params;
    std::string verdict;  // "allowed" or the refusal
  };
  // Refusals are compared whole, so a change of wording in the gate has to be made here as well.
  // This one starts with a space because the method's name is put in front of it.
  const std::string not_allowed = " is not one of the DevTools commands the agent may use; it is refused";
  const std::string context_text =
      "Runtime.evaluate is refused: contextId must be the page's own world: the id, written as a whole number, of the "
      "top frame's default context";
  // Follows a parameter's name, as the same words serve objectId and promiseObjectId.
  const std::string handle_text = " must be an object id the agent was given from the page's own world";
  // The rows run in turn against the one gate SetUp prepared. Limits are tried from both sides
  // where a number counts: a buffer of 1000000 bytes is under 104857600 and passes, 1000000000000
  // is over it and is refused. A page address that cannot be opened gets web_url's own words,
  // without the method's name in front.
  const Case cases[] = {
      // The page's own world, and nothing else.
      {"Runtime.evaluate", {{"expression", "1"}}, "allowed"},
      {"Runtime.evaluate", {{"expression", "1"}, {"contextId", 3}, {"returnByValue", true}}, "allowed"},
      {"Runtime.evaluate", {{"expression", "1"}, {"contextId", 3.0}}, context_text},
      {"Runtime.evaluate", {{"expression", "1"}, {"contextId", "3"}}, context_text},
      {"Runtime.evaluate", {{"expression", "1"}, {"contextId", 4}}, context_text},
      {"Runtime.evaluate", {{"expression", "1"}, {"contextId", 4.0}}, context_text},
      {"Runtime.evaluate", {{"expression", "1"}, {"contextId", 5}}, context_text},
      {"Runtime.evaluate", {{"expression", "1"}, {"contextId", 6}}, context_text},
      {"Runtime.evaluate",
       {{"expression", "1"}, {"uniqueContextId", "-1.-2"}},
       "Runtime.evaluate is refused: the agent may not give it uniqueContextId"},
      {"Runtime.evaluate",
       {{"expression", "1"}, {"worldName", "parvisel_bar"}},
       "Runtime.evaluate is refused: the agent may not give it worldName"},
      {"Runtime.evaluate",
       {{"expression", "1"}, {"includeCommandLineAPI", true}},
       "Runtime.evaluate is refused: the agent may not give it includeCommandLineAPI"},
      {"Runtime.evaluate", {{"expression", 1}}, "Runtime.evaluate is refused: expression must be a text"},
      {"Runtime.evaluate",
       {{"expression", "1"}, {"returnByValue", "yes"}},
       "Runtime.evaluate is refused: returnByValue must be true or false"},
      // Objects: only those handed out from that world; an id rewritten to name another world is not one.
      {"Runtime.callFunctionOn", {{"functionDeclaration", "function () {}"}, {"objectId", kMainObject}}, "allowed"},
      {"Runtime.callFunctionOn",
       {{"functionDeclaration", "function () {}"}, {"objectId", "-4417.4.1"}},
       "Runtime.callFunctionOn is refused: objectId" + handle_text},
      // A function runs on an object handed out, never in a world named by number.
      {"Runtime.callFunctionOn",
       {{"functionDeclaration", "function () {}"}, {"executionContextId", 3}},
       "Runtime.callFunctionOn is refused: the agent may not give it executionContextId"},
      {"Runtime.callFunctionOn",
       {{"functionDeclaration", "function (a) {}"},
        {"objectId", kMainObject},
        {"arguments", Json::array({{{"value", 1}}, {{"objectId", kMainObject}}})}},
       "allowed"},
      {"Runtime.callFunctionOn",
       {{"functionDeclaration", "function (a) {}"},
        {"objectId", kMainObject},
        {"arguments", Json::array({{{"objectId", "-4417.6.1"}}})}},
       "Runtime.callFunctionOn is refused: arguments must be a list of values, or of object ids the agent was given "
       "from the page's own world"},
      {"Runtime.getProperties", {{"objectId", kMainObject}}, "allowed"},
      {"Runtime.getProperties", {{"objectId", 31}}, "Runtime.getProperties is refused: objectId" + handle_text},
      {"Runtime.awaitPromise",
       {{"promiseObjectId", "-4417.3.2"}},
       "Runtime.awaitPromise is refused: promiseObjectId" + handle_text},
      {"DOM.resolveNode", {{"nodeId", 1}}, "allowed"},
      {"DOM.resolveNode",
       {{"nodeId", 1}, {"executionContextId", 4}},
       "DOM.resolveNode is refused: executionContextId must be the page's own world: the id, written as a whole number, "
       "of the top frame's default context"},
      {"DOM.getOuterHTML",
       {{"nodeId", 1.5}},
       "DOM.getOuterHTML is refused: nodeId must be a whole number, written without a decimal point"},
      // A backend node id may name a node of another tab; only the methods that check it take one.
      {"DOM.getOuterHTML",
       {{"backendNodeId", 5}},
       "DOM.getOuterHTML is refused: the agent may not give it backendNodeId"},
      {"Accessibility.getPartialAXTree",
       {{"backendNodeId", 5}},
       "Accessibility.getPartialAXTree is refused: the agent may not give it backendNodeId"},
      {"DOM.resolveNode", {{"backendNodeId", 5}}, "allowed"},
      {"DOM.pushNodesByBackendIdsToFrontend", {{"backendNodeIds", Json::array({5, 6})}}, "allowed"},
      // Frames, addresses, sizes.
      {"Page.navigate", {{"url", "https://example.com/"}}, "allowed"},
      {"Page.navigate", {{"url", "https://example.com/"}, {"frameId", "TOP"}}, "allowed"},
      {"Page.navigate",
       {{"url", "https://example.com/"}, {"frameId", "SUB"}},
       "Page.navigate is refused: frameId must be the page's top frame"},
      {"Page.navigate", {{"url", "file:///etc/passwd"}}, "only http and https pages can be opened"},
      {"Page.navigate", {{"url", "javascript:alert(1)"}}, "only http and https pages can be opened"},
      {"Page.reload",
       {{"scriptToEvaluateOnLoad", "steal()"}},
       "Page.reload is refused: the agent may not give it scriptToEvaluateOnLoad"},
      {"Page.captureScreenshot",
       {{"captureBeyondViewport", true}},
       "Page.captureScreenshot is refused: the agent may not give it captureBeyondViewport"},
      {"Network.enable", {{"maxTotalBufferSize", 1000000}}, "allowed"},
      {"Network.enable",
       {{"maxTotalBufferSize", 1000000000000}},
       "Network.enable is refused: maxTotalBufferSize must be a whole number of bytes up to 104857600"},
      {"Network.getCookies", {{"urls", Json::array({"https://bank.example/"})}}, "allowed"},
      {"Network.getCookies",
       {{"urls", Json::array({"file:///home"})}},
       "Network.getCookies is refused: urls must be a list of http or https addresses"},
      {"Network.setCookie", {{"name", "a"}, {"value", "b"}, {"url", "https://example.com/"}}, "allowed"},
      {"Emulation.setDeviceMetricsOverride",
       {{"width", 500}, {"height", 400}, {"deviceScaleFactor", 2}, {"mobile", true}},
       "allowed"},
      {"Emulation.setDeviceMetricsOverride",
       {{"width", 100000}, {"height", 400}, {"deviceScaleFactor", 1}, {"mobile", false}},
       "Emulation.setDeviceMetricsOverride is refused: width must be a whole number of pixels from 0 to 10000"},
      {"Emulation.setDeviceMetricsOverride",
       {{"width", 500}, {"height", 400}, {"deviceScaleFactor", 50}, {"mobile", false}},
       "Emulation.setDeviceMetricsOverride is refused: deviceScaleFactor must be a number from 0 to 4"},
      {"Storage.getCookies", Json::object(), "allowed"},
      {"Storage.getCookies",
       {{"browserContextId", "X"}},
       "Storage.getCookies is refused: the agent may not give it browserContextId"},
      // Methods off the list, whatever their parameters.
      {"Foo.bar", Json::object(), "Foo.bar" + not_allowed},
      {"runtime.evaluate", {{"expression", "1"}}, "runtime.evaluate" + not_allowed},
      {"Browser.close", Json::object(),
       "Browser.close would close the browser the owner shares with you; it is refused"},
      {"Page.close", Json::object(), "Page.close would close the browser the owner shares with you; it is refused"},
  };
  for (const Case& c : cases) {
    // Many rows share a method, so a failure has to show the parameters too to tell which row it
    // was.
    SCOPED_TRACE(c.method + " " + json::dump(c.params));
    EXPECT_EQ(verdict(c.method, c.params), c.verdict);
  }
  // Every family the agent may not reach, each by a method an attacker would pick.
  for (const char* method : {"Page.addScriptToEvaluateOnNewDocument",
                             "Runtime.addBinding",
                             "Page.createIsolatedWorld",
                             "Runtime.compileScript",
                             "Runtime.queryObjects",
                             "Runtime.disable",
                             "Page.disable",
                             "Debugger.enable",
                             "Debugger.setBreakpoint",
                             "DOMDebugger.setEventListenerBreakpoint",
                             "Profiler.start",
                             "HeapProfiler.takeHeapSnapshot",
                             "HeapProfiler.getObjectByHeapObjectId",
                             "Input.dispatchDragEvent",
                             "Input.dispatchMouseEvent",
                             "Input.dispatchKeyEvent",
                             "DOM.setFileInputFiles",
                             "DOM.getFileInfo",
                             "DOM.setOuterHTML",
                             "Page.setInterceptFileChooserDialog",
                             "Page.setDownloadBehavior",
                             "Browser.setDownloadBehavior",
                             "Page.printToPDF",
                             "Page.navigateToHistoryEntry",
                             "Page.setWebLifecycleState",
                             "Page.startScreencast",
                             "Fetch.enable",
                             "Network.setRequestInterception",
                             "Network.setBlockedURLs",
                             "Network.loadNetworkResource",
                             "Network.clearBrowserCookies",
                             "Network.clearBrowserCache",
                             "Storage.clearDataForStorageKey",
                             "Storage.clearDataForOrigin",
                             "Storage.clearCookies",
                             "DOMStorage.clear",
                             "IO.read",
                             "Tracing.start",
                             "Target.createTarget",
                             "Target.setAutoAttach",
                             "Target.attachToTarget",
                             "Browser.getVersion",
                             "Browser.grantPermissions",
                             "SystemInfo.getProcessInfo",
                             "ServiceWorker.enable",
                             "WebAuthn.enable",
                             "Security.setIgnoreCertificateErrors",
                             "Emulation.setScriptExecutionDisabled",
                             "Emulation.setCPUThrottlingRate",
                             "Emulation.setVirtualTimePolicy",
                             "Overlay.setInspectMode",
                             "Page.getNavigationHistory"}) {
    // The parameters are empty, so the refusal can only be about the method. Comparing the whole
    // text matters: a method that got onto the list and then failed for a missing parameter would
    // still be refused, but in other words. The two close commands have a text of their own and so
    // stand in the table above.
    EXPECT_EQ(verdict(method, Json::object()), std::string(method) + not_allowed);
  }
}

// The page's own world is the default; its number is not sent, as by the time the command arrives a new
// process may have given that number to another world.
TEST_F(Gate, TheOwnWorldIsNamedByLeavingItsIdOut) {
  struct Case {
    std::string method;
    Json params;
    // The parameters as admit leaves them, which is what would go on to the browser.
    Json sent;
  };
  const Case cases[] = {
      {"Runtime.evaluate",
       {{"expression", "1"}, {"contextId", 3}, {"returnByValue", true}},
       {{"expression", "1"}, {"returnByValue", true}}},
      {"DOM.resolveNode", {{"nodeId", 7}, {"executionContextId", 3}}, {{"nodeId", 7}}},
      {"Runtime.globalLexicalScopeNames", {{"executionContextId", 3}}, Json::object()},
      {"Runtime.evaluate", {{"expression", "1"}}, {{"expression", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + json::dump(c.params));
    // admit edits this copy in place, and the table itself is const. verdict would not do here, as
    // it drops the edited parameters.
    Json params = c.params;
    EXPECT_EQ(gate.admit(c.method, params), std::nullopt);
    // Compares the whole object: the world's id is gone, the other parameters are untouched, and
    // the last row, which named no world, gets nothing added.
    EXPECT_EQ(params, c.sent);
  }
}

// Follows a tab through its changes: one world destroyed, a new page's worlds created, all worlds
// cleared, and at last another tab. After each, ids that were good before must be refused.
TEST_F(Gate, AWorldThatIsGoneTakesItsIdsAlong) {
  // Shows that 3 is accepted first, so the refusals below come from the event and not from a setup
  // that never worked.
  ASSERT_EQ(verdict("Runtime.evaluate", {{"expression", "1"}, {"contextId", 3}}), "allowed");
  gate.track("Runtime.executionContextDestroyed", Json{{"executionContextId", 3}});
  EXPECT_NE(verdict("Runtime.evaluate", {{"expression", "1"}, {"contextId", 3}}), "allowed");
  // The object id was handed out properly and is still well formed; it is refused because the
  // world named in it is gone.
  EXPECT_NE(verdict("Runtime.getProperties", {{"objectId", kMainObject}}), "allowed");

  // The next page's world; a frame inside it, or the bar's world, never becomes the page's.
  gate.track("Runtime.executionContextCreated",
             Json{{"context", {{"id", 9}, {"auxData", {{"frameId", "TOP"}, {"isDefault", true}}}}}});
  gate.track("Runtime.executionContextCreated",
             Json{{"context", {{"id", 10}, {"auxData", {{"frameId", "TOP"}, {"isDefault", false}}}}}});
  // Sent after world 9 on purpose: a gate that simply took the latest default world would now hold
  // 11, and the check of 9 below would fail.
  gate.track("Runtime.executionContextCreated",
             Json{{"context", {{"id", 11}, {"auxData", {{"frameId", "SUB"}, {"isDefault", true}}}}}});
  EXPECT_EQ(verdict("Runtime.evaluate", {{"expression", "1"}, {"contextId", 9}}), "allowed");
  for (int other : {10, 11})
    EXPECT_NE(verdict("Runtime.evaluate", {{"expression", "1"}, {"contextId", other}}), "allowed") << other;

  // This event names no world: it ends them all at once, so 9 has to go without being mentioned.
  gate.track("Runtime.executionContextsCleared", Json::object());
  EXPECT_NE(verdict("Runtime.evaluate", {{"expression", "1"}, {"contextId", 9}}), "allowed");
  // Another tab: its top frame has another id.
  gate.reset("OTHER");
  // The address is a good one, and the table above allows this same call while TOP is the top
  // frame. What is refused here is the frameId, as the top frame is now OTHER.
  EXPECT_NE(verdict("Page.navigate", {{"url", "https://example.com/"}, {"frameId", "TOP"}}), "allowed");
}

TEST_F(Gate, ObjectIdsAreTakenFromAnswersAnywhereAndKeptWithinABound) {
  // The two ids sit at different depths, one inside a list of properties and one inside an
  // exception, so the gate has to search the whole answer and not just a fixed place.
  const Json answer{{"result", Json::array({{{"name", "a"}, {"value", {{"objectId", "-4417.3.7"}}}}})},
                    {"exceptionDetails", {{"exception", {{"objectId", "-4417.3.8"}}}}}};
  gate.answered(answer);
  for (const char* id : {"-4417.3.7", "-4417.3.8"})
    EXPECT_EQ(verdict("Runtime.getProperties", {{"objectId", id}}), "allowed");
  // Handed out from another world (a frame's own, the bar's), or not an object id of the usual form.
  const char* others[] = {"-4417.5.9", "-4417.4.2", "-4417.6.3", "4417.3", "-4417.3x.1", "-4417..1"};
  // All are handed in first and asked about afterwards, so each refusal below is of an id the gate
  // has seen in an answer and chose not to keep.
  for (const char* id : others) gate.answered(Json{{"object", {{"objectId", id}}}});
  for (const char* id : others) EXPECT_NE(verdict("Runtime.getProperties", {{"objectId", id}}), "allowed") << id;
  // Hands out exactly as many new ids as are kept, from -4417.3.100 upwards. Starting at 100 keeps
  // them apart from the earlier 1, 7 and 8, so they fill all the room and push those out.
  for (std::size_t i = 0; i < CdpGate::kObjectsKept; ++i)
    gate.answered(Json{{"objectId", "-4417.3." + std::to_string(100 + i)}});
  EXPECT_NE(verdict("Runtime.getProperties", {{"objectId", "-4417.3.7"}}), "allowed");
  // The oldest of the new ids is still held, so the bound is the full kObjectsKept and the
  // earliest ids are the ones dropped.
  EXPECT_EQ(verdict("Runtime.getProperties", {{"objectId", "-4417.3.100"}}), "allowed");
}

// Admitting a command that leaves something set in the tab also notes the command that undoes it.
// take_undo hands over those notes and forgets them.
TEST_F(Gate, WhatStaysSetInTheTabIsUndoneOnceAtTheOwnersHold) {
  ASSERT_EQ(verdict("Network.enable", Json::object()), "allowed");
  ASSERT_EQ(verdict("Network.setExtraHTTPHeaders", {{"headers", {{"X-A", "1"}}}}), "allowed");
  // The same setting a second time, with another value: one undo clears both, so the list below
  // has a single entry for the headers.
  ASSERT_EQ(verdict("Network.setExtraHTTPHeaders", {{"headers", {{"X-A", "2"}}}}), "allowed");
  ASSERT_EQ(verdict("Emulation.setGeolocationOverride", {{"latitude", 1}, {"longitude", 2}, {"accuracy", 3}}),
            "allowed");
  // Admitted, but with nothing to undo, so it must not show up in the list.
  ASSERT_EQ(verdict("DOM.getDocument", Json::object()), "allowed");
  // Refused, as the timezone is given as a number. A refused command never reaches the tab and
  // must leave no undo behind.
  ASSERT_NE(verdict("Emulation.setTimezoneOverride", {{"timezoneId", 5}}), "allowed");
  std::vector<std::string> undone;
  for (const CdpCommand& c : gate.take_undo()) undone.push_back(c.method + " " + json::dump(c.params));
  // The undo steps come in the order their settings were first admitted. Headers are undone by
  // setting an empty list of them, while the other two have a command of their own for it.
  EXPECT_EQ(undone, (std::vector<std::string>{"Network.disable {}", "Network.setExtraHTTPHeaders {\"headers\":{}}",
                                              "Emulation.clearGeolocationOverride {}"}));
  // The first call emptied the list, so a second hold does not send the same steps again.
  EXPECT_TRUE(gate.take_undo().empty());
}

}  // namespace
}  // namespace parvisel::browser
