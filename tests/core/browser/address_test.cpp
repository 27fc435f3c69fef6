#include "core/browser/address.hpp"

#include <gtest/gtest.h>

namespace parvisel::browser {
namespace {

TEST(WebUrl, OpensOnlyWebAddressesAsTheOwnerSawThem) {
  struct Case {
    std::string_view given;
    std::string url;  // or the failure text, when fail is set
    bool fail = false;
  };
  const char* only_web = "only http and https pages can be opened";
  const char* not_web = "that is not a web address";
  const Case cases[] = {
      {"example.com/?next=https://x.org", "https://example.com/?next=https://x.org", false},
      {"localhost:3000", "https://localhost:3000", false},
      {"HTTP://LocalHost/A", "http://LocalHost/A", false},
      {"https://a.org/b\\@evil.org", not_web, true},
      {"https://a.org\t.evil.org/", not_web, true},
      {"https://a.org/\nx", not_web, true},
      {"http:evil.org", not_web, true},
      {"about:blank", only_web, true},
      {"file:///tmp/x", only_web, true},
      {"chrome://settings", only_web, true},
      {"javascript:alert(1)", only_web, true},
      {"https://", not_web, true},
      {"", not_web, true},
  };
  for (const Case& c : cases) {
    auto url = web_url(c.given);
    // One column holds both outcomes, so this check has to stand beside the next: without it, a
    // refusal text handed back as an address would pass.
    EXPECT_EQ(url.has_value(), !c.fail) << c.given;
    EXPECT_EQ(url ? *url : url.error(), c.url) << c.given;
  }
}

}  // namespace
}  // namespace parvisel::browser
