#include "core/handed/handed.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/util/text.hpp"

namespace parvisel::handed {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kMarker = "[I'm handing you";

// Names go into the block escaped as in a JSON string (line separators included), so a name with a
// quote or a line break can neither end the quoted path early nor start a forged line.
std::string escaped(std::string_view raw) {
  std::string out;
  for (char32_t cp : text::code_points(raw)) {
    switch (cp) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || cp == 0x85 || cp == 0x2028 || cp == 0x2029) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(cp));
          out += hex;
        } else {
          text::append_utf8(out, cp);
        }
    }
  }
  return out;
}


// Reads escaped text, up to an unescaped double quote when to_quote is set; unknown escapes stay as written.
std::string unescaped(std::string_view s, bool to_quote) {
  std::string out;
  for (size_t i = 0; i < s.size() && !(to_quote && s[i] == '"'); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = s[i + 1];
    if (c == '\\' || c == '"') {
      out.push_back(c);
      ++i;
    } else if (c == 'n' || c == 'r' || c == 't') {
      out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : '\t');
      ++i;
    } else if (c == 'u' && i + 6 <= s.size()) {
      unsigned cp = 0;
      bool ok = true;
      for (size_t k = i + 2; k < i + 6; ++k) {
        int d = text::hex_digit(s[k]);
        ok = ok && d >= 0;
        cp = cp << 4 | static_cast<unsigned>(d < 0 ? 0 : d);
      }
      if (!ok) {
        out.push_back(s[i]);
        continue;
      }
      text::append_utf8(out, cp);
      i += 5;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string size_text(std::uint64_t size) {
  constexpr std::uint64_t kMib = 1048576;
  if (size < kMib) return std::to_string((size + 1023) / 1024) + " KB";
  // Tenths of a mebibyte, halves rounded up, in whole numbers so no float rounding creeps in.
  const std::uint64_t tenths = size / kMib * 10 + ((size % kMib) * 10 + kMib / 2) / kMib;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

std::string_view tool_for(std::string_view kind) {
  if (kind == "picture") return "desktop_look";
  if (kind == "document" || kind == "text") return "desktop_read";
  return "desktop_copy_to_cloud";
}

// The lines from the marker on, split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> block_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  for (;;) {
    size_t lf = block.find('\n');
    std::string_view line = block.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) return lines;
    block.remove_prefix(lf + 1);
  }
}

struct FileLine {
  std::string name;
  bool picture = false;
};

// A "- " line: name " (" kind ", " size "): " tool "(root=\"handed\", path=\"" path "\")". Names are
// escaped, so the one unescaped "(root=\"" is the tool's, and the last " (" before it opens the kind;
// a name such as "photo (2).png" stays whole. Lines written otherwise end the name at the first " (".
FileLine file_line(std::string_view rest) {
  if (size_t tool = rest.find("(root=\""); tool != std::string_view::npos) {
    std::string_view head = rest.substr(0, tool);
    if (size_t open = head.rfind(" ("); open != std::string_view::npos)
      return {unescaped(head.substr(0, open), false), head.substr(open).starts_with(" (picture, ")};
  }
  return {unescaped(rest.substr(0, rest.find(" (")), false), rest.find(" (picture, ") != std::string_view::npos};
}

}  // namespace

std::string message(std::string_view text, const std::vector<Handed>& files) {
  if (files.empty()) return std::string(text);
  std::string block = "[";
  block += files.size() == 1 ? std::string("I'm handing you a file on my computer")
                             : "I'm handing you " + std::to_string(files.size()) + " files on my computer";
  block +=
      ", in the shared folder \"handed\". It is on MY computer, not yours: open it with the desktop tool "
      "shown, not your own file or vision tools:\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const Handed& f = files[i];
    if (i > 0) block += '\n';
    block += "- " + escaped(f.name) + " (" + f.kind + ", " + size_text(f.size) + "): ";
    block += tool_for(f.kind);
    block += "(root=\"handed\", path=\"" + escaped(f.path) + "\")";
  }
  block += "]";

  std::string_view owner = text::trim(text);
  if (owner.empty()) return block;
  return std::string(owner) + "\n\n" + block;
}

std::string shown(std::string_view text) {
  const size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return std::string(text);

  std::string line = "\U0001F4CE ";
  bool first = true;
  for (std::string_view l : block_lines(text.substr(at))) {
    if (!l.starts_with("- ")) continue;
    if (!first) line += ", ";
    line += file_line(l.substr(2)).name;
    first = false;
  }

  std::string_view head = text.substr(0, at);
  std::string_view trimmed = text::trim(head);
  head = head.substr(0, static_cast<size_t>(trimmed.data() + trimmed.size() - head.data()));
  if (trimmed.empty()) return line;
  return std::string(head) + "\n" + line;
}

std::vector<stdfs::path> pictures_in(const stdfs::path& dir, std::string_view text) {
  std::vector<stdfs::path> out;
  const size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return out;

  for (std::string_view l : block_lines(text.substr(at))) {
    if (!l.starts_with("- ") || !file_line(l.substr(2)).picture) continue;
    // Both spellings are eight characters long.
    size_t start = l.find(", path \"");
    if (start == std::string_view::npos) start = l.find(", path=\"");
    if (start == std::string_view::npos) continue;
    start += 8;
    const std::string value = unescaped(l.substr(start), true);
    if (value.find("..") != std::string::npos || value.starts_with('/') || value.find('\0') != std::string::npos)
      continue;
    const stdfs::path path = dir / value;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
  }
  return out;
}

}  // namespace parvisel::handed
