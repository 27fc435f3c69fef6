#pragma once
// Text of the XML members of an office document.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/docs/gathered.hpp"
#include "core/util/result.hpp"

namespace parvisel::docs {

// The text of one XML member: text nodes with references replaced (a node with any other entity is
// left out), "\n" after a block element's end tag, "\t" for an empty tab element, "\n" for an empty br
// element. A syntax error ends the member; what was read is kept. Gathering stops once the text is
// limit bytes long; the text never grows past it.
std::string xml_text(std::string_view bytes, std::span<const std::string_view> blocks,
                     size_t limit = std::string::npos);
void append_xml_text(std::string& out, std::string_view bytes, std::span<const std::string_view> blocks,
                     size_t limit = std::string::npos);

// The members of a Word document that hold its text: the body, footnotes, headers and footers.
bool docx_part(std::string_view name);

// The text of the members that pass the filter, shortest name first (then by bytes), each followed
// by "\n". Stops once the text is longer than the document cap.
Result<Gathered> zip_text(const std::filesystem::path& path, const std::function<bool(std::string_view)>& filter,
                          std::span<const std::string_view> blocks);

}  // namespace parvisel::docs
