#pragma once
// A small pull reader for the XML inside office documents. It tells an empty-element tag from an
// empty pair, reports CDATA apart from text and leaves entity decoding to the caller, which the
// text rules need and general parsers hide. No DTD processing, no recursion.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvisel::docs::xml {

enum class Token {
  start,  // <a ...>
  end,    // </a>
  empty,  // <a .../>
  text,   // character data, raw (references not yet replaced)
  cdata,  // <![CDATA[...]]>
  other,  // declaration, processing instruction, comment, document type
  done,   // end of input
  error,  // malformed markup; the reader stays here
};

class Reader {
 public:
  // A leading UTF-8 byte order mark is skipped.
  explicit Reader(std::string_view doc);

  Token next();

  // Of the last start, end or empty token: the qualified name and the part after its first ":".
  std::string_view name() const { return name_; }
  std::string_view local_name() const;
  // Of the last text token: the raw characters.
  std::string_view raw() const { return raw_; }
  // Of the last start or empty token: the attribute whose local name is given, references replaced
  // (left raw when they cannot be).
  std::optional<std::string> attribute(std::string_view local) const;

 private:
  Token fail();

  std::string_view doc_;
  size_t pos_ = 0;
  std::string_view name_;
  std::string_view raw_;    // text, or the attribute part of a tag
  std::vector<std::string_view> open_;
  bool failed_ = false;
};

std::string_view local_part(std::string_view qualified);

// Raw character data with the five predefined entities and character references replaced; none when
// it holds any other entity or a malformed reference.
std::optional<std::string> unescape(std::string_view raw);
// The same appended to out, which grows no further than limit bytes; the rest is still checked. On
// false out is as it was.
bool append_unescaped(std::string& out, std::string_view raw, size_t limit = std::string::npos);

}  // namespace parvisel::docs::xml
