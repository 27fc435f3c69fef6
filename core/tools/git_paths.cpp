#include "core/tools/git_paths.hpp"

#include <algorithm>

#include "core/platform/names.hpp"
#include "core/policy/private_names.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

// Where a quoted path that starts at `at` ends (one past its closing quote), or npos.
size_t quoted_end(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace

std::string unquote_git_path(std::string_view printed) {
  if (!printed.starts_with('"') || quoted_end(printed, 0) != printed.size()) return std::string(printed);
  std::string out;
  for (size_t i = 1; i + 1 < printed.size(); ++i) {
    char c = printed[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    c = printed[++i];
    if (c >= '0' && c <= '7') {
      int value = 0;
      for (int digits = 0; digits < 3 && i + 1 < printed.size() && printed[i] >= '0' && printed[i] <= '7'; ++digits)
        value = value * 8 + (printed[i++] - '0');
      --i;
      out.push_back(static_cast<char>(value));
      continue;
    }
    static constexpr std::string_view kFrom = "abtnvfr", TO = "\a\b\t\n\v\f\r";
    const size_t named = kFrom.find(c);
    out.push_back(named == std::string_view::npos ? c : TO[named]);
  }
  return out;
}

std::optional<std::string> private_part(std::string_view printed) {
  const std::string path = unquote_git_path(printed);
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    // Names that are not UTF-8 are judged as they would be shown, with replacement characters.
    if (end > at && policy::denied_name(text::lossy_utf8(std::string_view(path).substr(at, end - at))))
      return path.substr(0, end);
    at = end + 1;
  }
  return std::nullopt;
}

std::string without_private_lines(std::string_view status) {
  std::string kept;
  for (std::string_view line : lines_of(status)) {
    bool hidden = false;
    if (!line.starts_with("## ") && line.size() > 3) {
      // "XY path" or "XY from -> to"; an unquoted name may itself hold " -> ", so every reading counts.
      const std::string_view paths = line.substr(3);
      std::vector<std::string_view> readings{paths};
      const size_t first_end = paths.starts_with('"') ? quoted_end(paths, 0) : std::string_view::npos;
      if (first_end != std::string_view::npos) {
        readings.push_back(paths.substr(0, first_end));
        if (paths.substr(first_end).starts_with(" -> ")) readings.push_back(paths.substr(first_end + 4));
      } else {
        for (size_t arrow = paths.find(" -> "); arrow != std::string_view::npos;
             arrow = paths.find(" -> ", arrow + 1)) {
          readings.push_back(paths.substr(0, arrow));
          readings.push_back(paths.substr(arrow + 4));
        }
      }
      hidden = std::any_of(readings.begin(), readings.end(),
                           [](std::string_view p) { return private_part(p).has_value(); });
    }
    if (hidden) continue;
    kept.append(line);
    if (line.data() + line.size() < status.data() + status.size()) kept.push_back('\n');
  }
  return kept;
}

std::vector<std::string> private_exclusions() {
  // In glob magic "*" stays within one name and a leading "**/" matches any folders, none included.
  const std::string magic = platform::names_compare_folded() ? ":(top,exclude,glob,icase)**/"
                                                             : ":(top,exclude,glob)**/";
  std::vector<std::string> specs;
  for (const auto& name : policy::private_name_patterns()) {
    specs.push_back(magic + name);
    specs.push_back(magic + name + "/**");
  }
  return specs;
}

}  // namespace parvisel::tools
