/*
 * Two tables of input and expected output check how typed text becomes the address to open and how
 * text is escaped for a query. The search cases of the first table show the same escaping the
 * second pins down, so a change to the encoding can fail both tests.
 */
#include <gtest/gtest.h>

#include "core/viewer/viewer.hpp"

using parvisel::viewer::query_encode;
using parvisel::viewer::web_target;

TEST(ViewerAddress, TypedTextToTheAddressOpened) {
  const std::string search = "https://duckduckgo.com/?q=";
  struct Case {
    std::string typed;
    std::string opened;
  };
  for (const Case& c : std::vector<Case>{
           {"", "about:blank"},
           {" \t\u3000\n", "about:blank"},
           {"  example.com/a?b=1 ", "https://example.com/a?b=1"},
           {"localhost", search + "localhost"},
           {"two words", search + "two+words"},
           {"see example.com", search + "see+example.com"},
           {"\u00a0http://x.test/a b\u2003", "http://x.test/a b"},
           {"HTTPS://x.test", "HTTPS://x.test"},
           // Nothing but the web opens as typed: the agent reads the lent browser's page.
           {"ftp://files.test", search + "ftp%3A%2F%2Ffiles.test"},
           {"file:///home/me/.ssh/id_rsa", search + "file%3A%2F%2F%2Fhome%2Fme%2F.ssh%2Fid_rsa"},
           {"view-source:file:///etc/passwd", search + "view-source%3Afile%3A%2F%2F%2Fetc%2Fpasswd"},
           {"chrome://settings", search + "chrome%3A%2F%2Fsettings"},
           {"example.com/?next=https://x.test", "https://example.com/?next=https://x.test"},
           {"javascript:alert(1)", search + "javascript%3Aalert%281%29"},
           {"about:blank#x", "about:blank#x"},
           {"data:text/html,<b>hi</b> there", "data:text/html,<b>hi</b> there"},
       }) {
    EXPECT_EQ(web_target(c.typed), c.opened) << "typed: " << c.typed;
  }
}

TEST(ViewerAddress, QueryEncoding) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  for (const Case& c : std::vector<Case>{
           {"a b&c", "a+b%26c"},
           {"-._~AZaz09", "-._~AZaz09"},
           {"line\nfeed", "line%0Afeed"},
           {"\u00e9", "%C3%A9"},
           {"  ", "++"},
           {"100% +", "100%25+%2B"},
           {std::string("\0x", 2), "%00x"},
       }) {
    EXPECT_EQ(query_encode(c.text), c.encoded) << "text: " << c.text;
  }
}
