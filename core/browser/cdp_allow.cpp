// The agent's DevTools commands: the allowed methods, what their parameters must be, what undoes them.
#include "core/browser/cdp_allow.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "core/browser/browser.hpp"
#include "core/util/text.hpp"

namespace parvisel::browser {

namespace {

// What a parameter's value must be.
enum class Kind {
  Flag,
  Number,
  // Unlike Pixels and Buffer, this kind has no range check, so admit refuses no whole number for
  // being negative or large.
  Whole,
  Pixels,     // a whole number up to 10000: a larger page would take the browser's memory
  Scale,      // a number up to 4, for the same reason
  Buffer,     // a whole number of bytes up to 100 MiB, for the same reason
  Text,
  Object,
  Objects,    // a list of objects
  Wholes,     // a list of whole numbers
  Web,        // an http or https address, or the blank page
  Webs,       // a list of them
  Context,    // the page's own main world in the top frame; sent without it, as that world is the default
  Handle,     // an object id handed to the agent from that world
  Arguments,  // call arguments whose object ids are such handles
  TopFrame,   // the page's top frame
};

// The refusal text in admit spells this limit out as 10000, so the two must change together.
constexpr std::int64_t kMostPixels = 10000;
constexpr double kMostScale = 4;
// 100 shifted left by 20 is 104857600, the number the refusal text in admit gives.
constexpr std::int64_t kMostBuffer = std::int64_t{100} << 20;

// Each parameter name has one meaning in every allowed command.
const std::map<std::string_view, Kind>& kinds() {
  // clang-format off
  static const std::map<std::string_view, Kind> k{
      // Ids: only the page's own.
      {"contextId", Kind::Context}, {"executionContextId", Kind::Context}, {"objectId", Kind::Handle},
      {"promiseObjectId", Kind::Handle}, {"arguments", Kind::Arguments}, {"frameId", Kind::TopFrame},
      {"nodeId", Kind::Whole}, {"backendNodeId", Kind::Whole}, {"backendNodeIds", Kind::Wholes},
      {"requestId", Kind::Text}, {"styleSheetId", Kind::Text}, {"searchId", Kind::Text}, {"loaderId", Kind::Text},
      // Addresses.
      {"url", Kind::Web}, {"urls", Kind::Webs}, {"origin", Kind::Text}, {"referrer", Kind::Text},
      // Sizes.
      {"width", Kind::Pixels}, {"height", Kind::Pixels}, {"screenWidth", Kind::Pixels}, {"screenHeight", Kind::Pixels},
      {"positionX", Kind::Pixels}, {"positionY", Kind::Pixels}, {"deviceScaleFactor", Kind::Scale}, {"scale", Kind::Scale},
      {"maxTotalBufferSize", Kind::Buffer}, {"maxResourceBufferSize", Kind::Buffer}, {"maxPostDataSize", Kind::Buffer},
      // Plain values.
      {"accept", Kind::Flag}, {"accessorPropertiesOnly", Kind::Flag}, {"awaitPromise", Kind::Flag},
      {"cacheDisabled", Kind::Flag}, {"caseSensitive", Kind::Flag}, {"dontSetVisibleSize", Kind::Flag},
      {"enabled", Kind::Flag}, {"fetchRelatives", Kind::Flag}, {"fromSurface", Kind::Flag},
      {"generatePreview", Kind::Flag}, {"httpOnly", Kind::Flag}, {"ignoreCache", Kind::Flag},
      {"ignorePointerEventsNone", Kind::Flag}, {"includeShadowDOM", Kind::Flag},
      {"includeUserAgentShadowDOM", Kind::Flag}, {"isRegex", Kind::Flag}, {"mobile", Kind::Flag},
      {"nonIndexedPropertiesOnly", Kind::Flag}, {"offline", Kind::Flag}, {"optimizeForSpeed", Kind::Flag},
      {"ownProperties", Kind::Flag}, {"pierce", Kind::Flag}, {"replMode", Kind::Flag}, {"returnByValue", Kind::Flag},
      {"secure", Kind::Flag}, {"silent", Kind::Flag}, {"throwOnSideEffect", Kind::Flag}, {"userGesture", Kind::Flag},
      {"accuracy", Kind::Number}, {"downloadThroughput", Kind::Number}, {"expires", Kind::Number},
      {"latency", Kind::Number}, {"latitude", Kind::Number}, {"longitude", Kind::Number}, {"timeout", Kind::Number},
      {"uploadThroughput", Kind::Number}, {"x", Kind::Number}, {"y", Kind::Number},
      {"depth", Kind::Whole}, {"fromIndex", Kind::Whole}, {"maxTouchPoints", Kind::Whole}, {"quality", Kind::Whole},
      {"toIndex", Kind::Whole},
      {"acceptLanguage", Kind::Text}, {"accessibleName", Kind::Text}, {"connectionType", Kind::Text},
      {"domain", Kind::Text}, {"expression", Kind::Text}, {"format", Kind::Text}, {"functionDeclaration", Kind::Text},
      {"locale", Kind::Text}, {"media", Kind::Text}, {"name", Kind::Text}, {"objectGroup", Kind::Text},
      {"path", Kind::Text}, {"platform", Kind::Text}, {"priority", Kind::Text}, {"promptText", Kind::Text},
      {"query", Kind::Text}, {"referrerPolicy", Kind::Text}, {"role", Kind::Text}, {"sameSite", Kind::Text},
      {"selector", Kind::Text}, {"timeDomain", Kind::Text}, {"timezoneId", Kind::Text},
      {"transitionType", Kind::Text}, {"type", Kind::Text}, {"userAgent", Kind::Text}, {"value", Kind::Text},
      {"cookies", Kind::Objects}, {"features", Kind::Objects}, {"headers", Kind::Object},
      {"screenOrientation", Kind::Object}, {"serializationOptions", Kind::Object}, {"storageId", Kind::Object},
      {"userAgentMetadata", Kind::Object},
  };
  // clang-format on
  return k;
}

// The members are views of string literals, which is what lets kRules be constexpr. A command that
// outlives the lookup, such as a noted undo, copies them into strings.
struct Rule {
  std::string_view method;
  // Names are separated by exactly one space. Where a list is split over several literals, each
  // piece but the last must end in a space, or two names would run together and neither would be
  // found.
  std::string_view params;             // the parameters it may carry, by name, separated by spaces
  std::string_view undo = {};          // what undoes it when the owner takes hold
  // JSON text, parsed only when undo is set. The default suits commands that need no parameters,
  // such as Network.disable.
  std::string_view undo_params = "{}";
};

// Everything else is refused: other targets and the browser as a whole, input (a press on the bar
// would count as the owner's), the debugger and the heap (they reach the bar's world), anything that
// stays behind in the page or reaches files, the owner's stored data, and the history of what the owner
// did while holding the tab.
constexpr Rule kRules[] = {
    // The page's own world; object ids only those it handed out.
    {"Runtime.enable", ""},
    {"Runtime.evaluate",
     "expression contextId objectGroup returnByValue generatePreview userGesture awaitPromise "
     "throwOnSideEffect timeout silent replMode serializationOptions"},
    {"Runtime.callFunctionOn",
     "functionDeclaration objectId arguments objectGroup returnByValue generatePreview "
     "userGesture awaitPromise throwOnSideEffect silent serializationOptions"},
    {"Runtime.getProperties", "objectId ownProperties accessorPropertiesOnly generatePreview nonIndexedPropertiesOnly"},
    {"Runtime.awaitPromise", "promiseObjectId returnByValue generatePreview"},
    {"Runtime.releaseObject", "objectId"},
    {"Runtime.releaseObjectGroup", "objectGroup"},
    {"Runtime.globalLexicalScopeNames", "executionContextId"},
    {"Runtime.getHeapUsage", ""},
    // Reading the document. A backend node id alone may name a node of another tab in the same process:
    // only the two methods that check it belongs to this page take one.
    {"DOM.enable", ""},
    {"DOM.disable", ""},
    {"DOM.getDocument", "depth pierce"},
    {"DOM.requestChildNodes", "nodeId depth pierce"},
    {"DOM.querySelector", "nodeId selector"},
    {"DOM.querySelectorAll", "nodeId selector"},
    {"DOM.getOuterHTML", "nodeId objectId includeShadowDOM"},
    {"DOM.getAttributes", "nodeId"},
    {"DOM.describeNode", "nodeId objectId depth pierce"},
    {"DOM.getBoxModel", "nodeId objectId"},
    {"DOM.getContentQuads", "nodeId objectId"},
    {"DOM.getNodeForLocation", "x y includeUserAgentShadowDOM ignorePointerEventsNone"},
    {"DOM.resolveNode", "nodeId backendNodeId objectGroup executionContextId"},
    {"DOM.requestNode", "objectId"},
    {"DOM.pushNodesByBackendIdsToFrontend", "backendNodeIds"},
    {"DOM.performSearch", "query includeUserAgentShadowDOM"},
    {"DOM.getSearchResults", "searchId fromIndex toIndex"},
    {"DOM.discardSearchResults", "searchId"},
    {"CSS.enable", ""},
    {"CSS.disable", ""},
    {"CSS.getComputedStyleForNode", "nodeId"},
    {"CSS.getMatchedStylesForNode", "nodeId"},
    {"CSS.getInlineStylesForNode", "nodeId"},
    {"CSS.getPlatformFontsForNode", "nodeId"},
    {"CSS.getBackgroundColors", "nodeId"},
    {"CSS.getStyleSheetText", "styleSheetId"},
    {"CSS.getMediaQueries", ""},
    {"Accessibility.enable", ""},
    {"Accessibility.disable", ""},
    {"Accessibility.getFullAXTree", "depth frameId"},
    {"Accessibility.getPartialAXTree", "nodeId objectId fetchRelatives"},
    {"Accessibility.queryAXTree", "nodeId objectId accessibleName role"},
    // The page as a whole.
    {"Page.enable", ""},
    {"Page.navigate", "url referrer transitionType frameId referrerPolicy"},
    {"Page.reload", "ignoreCache loaderId"},
    {"Page.stopLoading", ""},
    {"Page.getFrameTree", ""},
    {"Page.getResourceTree", ""},
    {"Page.getResourceContent", "frameId url"},
    {"Page.searchInResource", "frameId url query caseSensitive isRegex"},
    {"Page.getLayoutMetrics", ""},
    {"Page.captureScreenshot", "format quality fromSurface optimizeForSpeed"},
    {"Page.handleJavaScriptDialog", "accept promptText"},
    // Network traffic and cookies; settings last until the owner takes hold.
    {"Network.enable", "maxTotalBufferSize maxResourceBufferSize maxPostDataSize", "Network.disable"},
    {"Network.disable", ""},
    {"Network.getResponseBody", "requestId"},
    {"Network.getRequestPostData", "requestId"},
    {"Network.searchInResponseBody", "requestId query caseSensitive isRegex"},
    {"Network.getCookies", "urls"},
    {"Network.setCookie", "name value url domain path secure httpOnly sameSite expires priority"},
    {"Network.setCookies", "cookies"},
    {"Network.deleteCookies", "name url domain path"},
    {"Network.setExtraHTTPHeaders", "headers", "Network.setExtraHTTPHeaders", R"({"headers":{}})"},
    {"Network.setUserAgentOverride", "userAgent acceptLanguage platform userAgentMetadata",
     "Network.setUserAgentOverride", R"({"userAgent":""})"},
    {"Network.setCacheDisabled", "cacheDisabled", "Network.setCacheDisabled", R"({"cacheDisabled":false})"},
    {"Network.emulateNetworkConditions", "offline latency downloadThroughput uploadThroughput connectionType",
     "Network.emulateNetworkConditions",
     R"({"offline":false,"latency":0,"downloadThroughput":-1,"uploadThroughput":-1})"},
    // Stored data, read only.
    {"Storage.getCookies", ""},
    {"Storage.getUsageAndQuota", "origin"},
    {"Storage.getStorageKeyForFrame", "frameId"},
    {"DOMStorage.enable", ""},
    {"DOMStorage.disable", ""},
    {"DOMStorage.getDOMStorageItems", "storageId"},
    // Device emulation; undone when the owner takes hold.
    {"Emulation.setDeviceMetricsOverride",
     "width height deviceScaleFactor mobile scale screenWidth screenHeight positionX positionY dontSetVisibleSize "
     "screenOrientation",
     "Emulation.clearDeviceMetricsOverride"},
    {"Emulation.clearDeviceMetricsOverride", ""},
    {"Emulation.setUserAgentOverride", "userAgent acceptLanguage platform userAgentMetadata",
     "Emulation.setUserAgentOverride", R"({"userAgent":""})"},
    {"Emulation.setGeolocationOverride", "latitude longitude accuracy", "Emulation.clearGeolocationOverride"},
    {"Emulation.clearGeolocationOverride", ""},
    {"Emulation.setEmulatedMedia", "media features", "Emulation.setEmulatedMedia", R"({"media":"","features":[]})"},
    {"Emulation.setTimezoneOverride", "timezoneId", "Emulation.setTimezoneOverride", R"({"timezoneId":""})"},
    {"Emulation.setLocaleOverride", "locale", "Emulation.setLocaleOverride"},
    {"Emulation.setTouchEmulationEnabled", "enabled maxTouchPoints", "Emulation.setTouchEmulationEnabled",
     R"({"enabled":false})"},
    {"Emulation.setEmulatedVisionDeficiency", "type", "Emulation.setEmulatedVisionDeficiency", R"({"type":"none"})"},
    // Reading the page's measures and log.
    {"Performance.enable", "timeDomain"},
    {"Performance.disable", ""},
    {"Performance.getMetrics", ""},
    {"Log.enable", ""},
    {"Log.disable", ""},
    {"Log.clear", ""},
};

// Named apart: their refusal says what they would do.
constexpr std::string_view kClosing[] = {
    "Browser.close", "Browser.crash", "Browser.crashGpuProcess",     "Target.closeTarget",
    "Page.close",    "Page.crash",    "Target.disposeBrowserContext"};

// The match is exact, including case. The pointer leads into the static table, so it stays valid,
// and null makes admit refuse the command.
const Rule* rule_for(std::string_view method) {
  for (const Rule& r : kRules)
    if (r.method == method) return &r;
  return nullptr;
}

// Compares whole words, because a plain substring search would find "url" inside "urls". With the
// list "url referrer" and the name "referrer", the first pass reads "url", four characters are
// removed, and the second pass compares all that is left. An empty list takes no parameter at all.
bool takes(const Rule& rule, std::string_view name) {
  std::string_view rest = rule.params;
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    // Needed to end the loop at the last word: npos + 1 wraps to 0, so remove_prefix would remove
    // nothing and the loop would run forever.
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

// An object id reads "<isolate>.<world>.<number>".
std::optional<std::int64_t> world_of(std::string_view object_id) {
  // In "12.3.45" the dots are at 2 and 4, so the one character between them, "3", is read as the
  // world. With a single dot, first and last are equal and there is no world to read.
  const size_t first = object_id.find('.');
  const size_t last = object_id.rfind('.');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  return text::whole_int64(object_id.substr(first + 1, last - first - 1));
}

bool whole_within(const Json& v, std::int64_t most) {
  // Both ends are included: with a limit of 10000, 0 and 10000 pass while -1 and 10001 do not. A
  // value that is no whole number gives an empty optional and fails as well.
  const auto n = json::as_i64(v);
  return n && *n >= 0 && *n <= most;
}

// An empty list passes. The check is a plain function pointer, so only lambdas without captures
// fit; admit calls std::all_of itself where it needs a capture.
bool all_of(const Json& v, bool (*each)(const Json&)) { return v.is_array() && std::all_of(v.begin(), v.end(), each); }

}  // namespace

// Starts over for another top frame. Until track sees that frame's default context, admit refuses
// every context id and object id. Noted undo commands are dropped here, not returned, so a caller
// that still wants to send them must call take_undo first.
void CdpGate::reset(std::string top_frame) {
  top_frame_ = std::move(top_frame);
  main_context_.reset();
  forget_objects();
  undo_.clear();
}

// Follows the Runtime events to know which context is the top frame's main world at the moment.
// main_context_ and the remembered object ids change together: whenever the context is replaced or
// goes away, the ids handed out from it are forgotten, and admit refuses them from then on. Other
// events are ignored.
void CdpGate::track(std::string_view method, const Json& params) {
  if (method == "Runtime.executionContextCreated") {
    const Json& context = json::at_or_null(params, "context");
    const Json& aux = json::at_or_null(context, "auxData");
    // Both conditions are needed: frames inside the page have default contexts of their own, and
    // the top frame can hold further worlds that are not the default. A missing isDefault reads as
    // null, which is not true, so such a context is passed over.
    if (json::text_at(aux, "frameId") != top_frame_ || json::at_or_null(aux, "isDefault") != true) return;
    // A new default context replaces the old one even if no event reported the old one destroyed.
    // If the id cannot be read as a whole number, main_context_ ends up empty and context ids are
    // refused.
    main_context_ = json::as_i64(json::at_or_null(context, "id"));
    forget_objects();
  } else if (method == "Runtime.executionContextDestroyed") {
    // Only the loss of the main context matters. The end of another context, such as that of an
    // inner frame, leaves the agent's object ids usable.
    if (main_context_ && json::as_i64(json::at_or_null(params, "executionContextId")) == main_context_) {
      main_context_.reset();
      forget_objects();
    }
  } else if (method == "Runtime.executionContextsCleared") {
    // This event ends every context at once, so there is no id to compare.
    main_context_.reset();
    forget_objects();
  }
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one check per kind of parameter
std::optional<std::string> CdpGate::admit(std::string_view method, Json& params) {
  // Returns the refusal as a text, or nullopt if the command may be sent. The parameters and the
  // undo list are changed only after every check has passed, so a refused command leaves both as
  // they were.
  const std::string m(method);
  // None of these methods is in kRules, so they would be refused below in any case; looking here
  // first only gives the clearer reason.
  if (std::find(std::begin(kClosing), std::end(kClosing), method) != std::end(kClosing))
    return m + " would close the browser the owner shares with you; it is refused";
  const Rule* rule = rule_for(method);
  if (rule == nullptr) return m + " is not one of the DevTools commands the agent may use; it is refused";
  // Must come before the loop, which reads keys and so needs an object. A command without
  // parameters has to come with an empty object, since null is refused too.
  if (!params.is_object()) return m + " is refused: its parameters must be an object";

  // The id must match a remembered one exactly. An id that was forgotten with its context, or
  // pushed out by newer ones, is refused like one that was never handed out.
  const auto handle = [&](const Json& v) { return v.is_string() && objects_.contains(v.get<std::string>()); };
  // The context parameters to leave out. They are collected first because erasing one inside the
  // loop would invalidate the iterator.
  std::vector<std::string> defaults;
  for (auto it = params.begin(); it != params.end(); ++it) {
    const std::string& name = it.key();
    const Json& v = it.value();
    const auto kind = kinds().find(name);
    // A name needs both an entry in the rule's list and a kind. A parameter added to kRules but
    // not to kinds() is therefore refused whatever its value.
    if (!takes(*rule, name) || kind == kinds().end()) return m + " is refused: the agent may not give it " + name;
    // Completes one sentence for the agent, for example "Page.captureScreenshot is refused: format
    // must be a text".
    const auto refused = [&](std::string_view must) {
      return m + " is refused: " + name + " must be " + std::string(must);
    };
    switch (kind->second) {
      case Kind::Flag:
        if (!v.is_boolean()) return refused("true or false");
        break;
      case Kind::Number:
        if (!v.is_number()) return refused("a number");
        break;
      case Kind::Whole:
        if (!json::as_i64(v)) return refused("a whole number, written without a decimal point");
        break;
      case Kind::Pixels:
        if (!whole_within(v, kMostPixels)) return refused("a whole number of pixels from 0 to 10000");
        break;
      case Kind::Scale:
        // Written as a negated range so that a NaN is refused: it fails both comparisons, while a
        // test for below 0 or above 4 would let it through.
        if (!v.is_number() || !(v.get<double>() >= 0 && v.get<double>() <= kMostScale))
          return refused("a number from 0 to 4");
        break;
      case Kind::Buffer:
        if (!whole_within(v, kMostBuffer)) return refused("a whole number of bytes up to 104857600");
        break;
      case Kind::Text:
        if (!v.is_string()) return refused("a text");
        break;
      case Kind::Object:
        if (!v.is_object()) return refused("an object");
        break;
      case Kind::Objects:
        if (!all_of(v, [](const Json& e) { return e.is_object(); })) return refused("a list of objects");
        break;
      case Kind::Wholes:
        if (!all_of(v, [](const Json& e) { return json::as_i64(e).has_value(); }))
          return refused("a list of whole numbers");
        break;
      case Kind::Web:
        if (!v.is_string() || !web_or_blank(v.get<std::string>())) return "only http and https pages can be opened";
        break;
      case Kind::Webs:
        if (!all_of(v, [](const Json& e) { return e.is_string() && web_or_blank(e.get<std::string>()); }))
          return refused("a list of http or https addresses");
        break;
      case Kind::Context:
        // The first test is not redundant. With no main context known, main_context_ is empty, and
        // a value that is no whole number also reads as empty; two empty optionals compare equal,
        // so a contextId of "abc" would be accepted.
        if (!main_context_ || json::as_i64(v) != main_context_)
          return refused("the page's own world: the id, written as a whole number, of the top frame's default context");
        defaults.push_back(name);
        break;
      case Kind::Handle:
        if (!handle(v)) return refused("an object id the agent was given from the page's own world");
        break;
      case Kind::Arguments: {
        // An argument may hold only the keys objectId, value and unserializableValue, and an
        // objectId must be a remembered handle. So {"value": 1} passes, {"type": "x"} does not,
        // and {"objectId": "12.3.45"} passes only while that id is remembered. An empty object
        // passes, as it has no key to refuse.
        const auto allowed_argument = [&](const Json& a) {
          if (!a.is_object()) return false;
          for (const auto& at : a.items()) {
            if (at.key() == "objectId" ? !handle(at.value()) : at.key() != "value" && at.key() != "unserializableValue")
              return false;
          }
          return true;
        };
        // The lambda captures the handle check, so it cannot be passed to the all_of above, which
        // takes a function pointer. An empty list is accepted.
        const bool fine = v.is_array() && std::all_of(v.begin(), v.end(), allowed_argument);
        if (!fine) return refused("a list of values, or of object ids the agent was given from the page's own world");
        break;
      }
      case Kind::TopFrame:
        // The frame id must equal the one last given to reset; the id of an inner frame is
        // refused.
        if (!v.is_string() || v.get<std::string>() != top_frame_) return refused("the page's top frame");
        break;
    }
  }
  // Without a context id the command runs in the default context of the page, which is the one
  // just checked.
  for (const std::string& name : defaults) params.erase(name);

  // The undo is noted on admission, whatever the command's result turns out to be. It also stays
  // noted if the agent later clears the setting itself, for example with
  // Emulation.clearDeviceMetricsOverride, which has no undo of its own.
  if (!rule->undo.empty()) {
    // Text that does not parse gives an empty object, so the undo command is still noted, only
    // without parameters.
    CdpCommand undo{std::string(rule->undo), json::parse_strict(rule->undo_params).value_or(Json::object())};
    // Setting the user agent three times through Network.setUserAgentOverride notes one undo.
    // Doing it through Emulation.setUserAgentOverride as well notes a second, since the method
    // differs. The list keeps the order in which the undo commands were first needed.
    const bool noted = std::any_of(undo_.begin(), undo_.end(), [&](const CdpCommand& c) {
      return c.method == undo.method && c.params == undo.params;
    });
    if (!noted) undo_.push_back(std::move(undo));
  }
  return std::nullopt;
}

// This is the only way an object id becomes usable: admit accepts just the ids found in results
// passed here. Ids in kept_back are skipped, so the agent cannot use them even if they belong to
// the main world.
void CdpGate::answered(const Json& result, const std::unordered_set<std::string>& kept_back) {
  remember_objects(result, kept_back, 0);
}

// Hands the list over and leaves undo_ empty, so each noted command is returned once and a second
// call gives nothing until another is admitted.
std::vector<CdpCommand> CdpGate::take_undo() { return std::exchange(undo_, {}); }

// The set answers lookups and the queue keeps the age of the same ids. They must be emptied
// together: ids left in the queue would count towards kObjectsKept and cause removals for entries
// the set no longer has.
void CdpGate::forget_objects() {
  object_order_.clear();
  objects_.clear();
}

// Walks the whole result, since ids can sit at any level: in {"result": {"objectId": "12.3.45"}}
// the id is found at depth 1. With main context 3 that id is remembered, while "12.4.46" is
// skipped as belonging to another world.
void CdpGate::remember_objects(const Json& value, const std::unordered_set<std::string>& kept_back, std::size_t depth) {
  // Bounds the recursion. Ids nested deeper than this are not remembered, so admit refuses them
  // later.
  if (depth > json::kMaxDepth) return;
  if (value.is_array()) {
    for (const Json& v : value) remember_objects(v, kept_back, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // An objectId that is not a string takes the other branch and is searched like any other
    // value.
    if (it.key() == "objectId" && it.value().is_string()) {
      const std::string& id = it.value().get_ref<const std::string&>();
      // A node of a frame inside the page resolves in that frame's world.
      if (!main_context_ || world_of(id) != main_context_ || kept_back.contains(id)) continue;
      // Only a new id joins the queue, so the queue never holds duplicates. An id that is seen
      // again keeps its old place and is not made younger.
      if (objects_.insert(id).second) object_order_.push_back(id);
      // The oldest id goes first. It must be erased from the set before pop_front, because front()
      // refers to the string that pop_front destroys.
      while (object_order_.size() > kObjectsKept) {
        objects_.erase(object_order_.front());
        object_order_.pop_front();
      }
    } else {
      remember_objects(it.value(), kept_back, depth + 1);
    }
  }
}

}  // namespace parvisel::browser
