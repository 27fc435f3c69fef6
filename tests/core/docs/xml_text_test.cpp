/*
 * Pins how docs::xml_text reduces markup to plain text and which archive members docs::docx_part
 * accepts. The caller lists the elements whose end tag adds a newline, and prefixes are ignored,
 * so "p" covers w:p, text:p and a bare p. Broken markup is not an error: the text before the break
 * is kept.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "core/docs/zip_text.hpp"

namespace docs = parvisel::docs;

namespace {
constexpr std::array<std::string_view, 1> kWord{"p"};
constexpr std::array<std::string_view, 2> kOpenDoc{"p", "h"};
}  // namespace

TEST(DocsXmlText, TextRules) {
  // One bad reference, such as an unknown entity, a lone & or the surrogate D800, drops its whole
  // piece of text but not the newline of the block. Tabs and breaks count only as empty elements,
  // so <tab></tab> adds nothing.
  const struct {
    const char* xml;
    const char* want;
  } cases[] = {
      {"<w:p><w:r><w:t>Fish &amp; chips</w:t></w:r></w:p>", "Fish & chips\n"},
      {"<w:p><w:t>a&#60;b&#x3E;c &quot;&apos;&lt;&gt;</w:t></w:p>", "a<b>c \"'<>\n"},
      {"<p>keep</p><p>drop&nbsp;all</p><p>&#x1F600;</p>", "keep\n\n\xF0\x9F\x98\x80\n"},
      {"<p>bad & alone</p><p>bad &#xD800;</p><p>bad &#12a;</p><p>ok</p>", "\n\n\nok\n"},
      {"<p>a<![CDATA[hidden]]>b</p>", "ab\n"},
      {"<w:p/><w:p></w:p>", "\n"},  // an empty element adds nothing, a pair ends a block
      {"<w:p><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:p>", "a\tb\nc\n"},
      {"<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>x</w:p>", "\tx\n"},
      {"<p>a<tab></tab>b<br></br>c</p>", "abc\n"},
      {"<h>Title</h><p>Body</p>", "TitleBody\n"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"x\">]><!-- note --><?pi x?><d> <p>x</p> </d>",
       " x\n "},
      {"<p a=\"1>2\" b='<'>q</p>", "q\n"},
      {"<p>kept</p><p>then <broken", "kept\nthen "},
      {"<p>kept</p><q>x</p><p>lost</p>", "kept\nx"},  // mismatched end tag ends the member
      {"<p>kept</p><!-- never closed <p>lost</p>", "kept\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(docs::xml_text(c.xml, kWord), c.want) << c.xml;
}

TEST(DocsXmlText, HeadingEndsABlockOnlyWhenListed) {
  // The same markup is read twice, so the lost newline after "Title" can come only from the
  // shorter list.
  const char* odt = "<text:h>Title</text:h><text:p>Body<text:tab/>x<text:line-break/>y</text:p><text:p/>";
  EXPECT_EQ(docs::xml_text(odt, kOpenDoc), "Title\nBody\txy\n");
  EXPECT_EQ(docs::xml_text(odt, kWord), "TitleBody\txy\n");
}

TEST(DocsXmlText, WordParts) {
  // The whole member path has to match, including its case and ending.
  const std::pair<const char*, bool> cases[] = {
      {"word/document.xml", true},  {"word/header1.xml", true},
      {"word/footer2.xml", true},   {"word/footnotes.xml", true},
      {"word/endnotes.xml", false}, {"word/comments.xml", false},
      {"word/styles.xml", false},   {"word/document.xml.rels", false},
      {"Word/document.xml", false}, {"word/_rels/document.xml.rels", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(docs::docx_part(name), want) << name;
}
