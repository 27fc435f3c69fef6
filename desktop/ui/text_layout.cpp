#include "desktop/ui/text_layout.hpp"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QTextCharFormat>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace parvisel::ui {

namespace {

// Past this many texts the cache starts afresh; a frame re-creates what it needs.
constexpr std::size_t kCacheLimit = 8192;
// And past this much text: a laid-out byte costs tens of bytes, and a long message scrolled through
// must not leave all of its layouts behind.
constexpr std::size_t kCacheTextLimit = std::size_t{512} * 1024;
// Widths below its natural width that a text keeps its lines for.
constexpr std::size_t kWidthsKept = 4;
// Added to a line's overhang before a layout is taken for another width.
constexpr float kOverhangSlack = 0.25f;

// Length of the UTF-8 sequence a lead byte starts (a stray continuation byte counts as one).
std::size_t sequence_length(unsigned char c) {
  return c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
}

// UTF-16 positions of byte offsets into UTF-8 text (an offset inside a character rounds down), all in one
// walk over the text: every run of an escaped text is a format range, so asking from the start for each
// would cost the square of the text.
std::vector<int> utf16_positions(std::string_view text, const std::vector<std::size_t>& bytes) {
  std::vector<std::size_t> order(bytes.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bytes[a] < bytes[b]; });
  std::vector<int> out(bytes.size());
  int units = 0;
  std::size_t i = 0;
  for (std::size_t k : order) {
    const std::size_t byte = std::min(bytes[k], text.size());
    const std::size_t from = i;
    while (i < byte) {
      const std::size_t len = sequence_length(static_cast<unsigned char>(text[i]));
      if (i + len > byte) break;
      units += len == 4 ? 2 : 1;
      i += len;
    }
    text_work().index_bytes += i - from;
    out[k] = units;
  }
  return out;
}

void append_float(std::string& out, float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec == std::errc()) out.append(buf, end);
  out += '|';
}

}  // namespace

float font_dpi() {
  static const float dpi = [] {
    if (auto* screen = QGuiApplication::primaryScreen()) return static_cast<float>(screen->logicalDotsPerInchY());
    return 96.0f;
  }();
  return dpi;
}

TextLook TextLook::with(const TextStyle& own) const {
  TextLook out = *this;
  if (own.family || own.fallbacks) {
    QString family = own.family ? *own.family : (families.isEmpty() ? QString() : families.front());
    QStringList list;
    if (!family.isEmpty()) list << family;
    if (own.fallbacks) {
      list << *own.fallbacks;
    } else if (families.size() > 1) {
      list << families.mid(1);
    }
    out.families = list;
  }
  if (own.size) out.size_px = own.size->resolve_or(size_px, size_px);
  if (own.weight) out.weight = *own.weight;
  if (own.italic) out.italic = *own.italic;
  if (own.line_height) {
    out.line_height = *own.line_height;
    out.line_height_px.reset();
  }
  if (own.line_height_px) out.line_height_px = own.line_height_px;
  if (own.align) out.align = *own.align;
  if (own.white_space) out.white_space = *own.white_space;
  if (own.overflow) out.overflow = *own.overflow;
  return out;
}

std::string TextLook::key() const {
  std::string k;
  for (const auto& f : families) {
    k += f.toStdString();
    k += ',';
  }
  k += '|';
  append_float(k, size_px);
  append_float(k, line_px());
  k += std::to_string(weight);
  k += italic ? 'i' : 'n';
  k += static_cast<char>('0' + static_cast<int>(align));
  k += static_cast<char>('0' + static_cast<int>(white_space));
  k += static_cast<char>('0' + static_cast<int>(overflow));
  return k;
}

QFont TextLook::font() const {
  QFont f;
  if (!families.isEmpty()) f.setFamilies(families);
  f.setPointSizeF(std::max(0.5, static_cast<double>(size_px) * 72.0 / font_dpi()));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
  f.setItalic(italic);
  return f;
}

namespace {

QString shown_text(const std::string& text, const TextLook& look) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (look.white_space == WhiteSpace::Normal) {
    shown.replace(QChar('\n'), QChar::LineSeparator);
  } else {
    // One-line text keeps to one line: a line break shows as a space there.
    for (QChar brk : {QChar('\n'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)}) {
      shown.replace(brk, QChar(' '));
    }
  }
  return shown;
}

// Text, font, wrapping and runs of a layout; its lines come later. The runs style the first `styled` units
// of the shown text (an ellipsis after them is the text's own).
void prepare(QTextLayout& layout, const QString& shown, int styled, const std::string& text,
             const std::vector<TextRun>& runs, const TextLook& look, const QFont& font) {
  layout.setText(shown);
  layout.setFont(font);
  QTextOption option;
  option.setWrapMode(look.white_space == WhiteSpace::Normal ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                                            : QTextOption::NoWrap);
  option.setUseDesignMetrics(true);
  layout.setTextOption(option);
  if (runs.empty()) return;
  std::vector<std::size_t> bytes;
  bytes.reserve(runs.size() * 2);
  for (const auto& r : runs) {
    bytes.push_back(r.start);
    bytes.push_back(r.end);
  }
  const std::vector<int> at = utf16_positions(text, bytes);
  QList<QTextLayout::FormatRange> formats;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const auto& r = runs[k];
    if (r.end <= r.start) continue;
    QTextLayout::FormatRange range;
    range.start = at[2 * k];
    range.length = at[2 * k + 1] - range.start;
    if (range.start >= styled || range.length <= 0) continue;
    range.length = std::min(range.length, styled - range.start);
    if (r.weight) range.format.setFontWeight(*r.weight);
    if (r.color) range.format.setForeground(*r.color);
    formats.push_back(range);
  }
  layout.setFormats(formats);
}

// A hair of slack so that text laid out at its own natural width stays on one line.
double line_width_for(const TextLook& look, float width) {
  return std::isinf(width) || look.white_space != WhiteSpace::Normal ? 1e7 : std::max(0.0f, width) + 0.05;
}

// Breaks the layout into lines; returns the widest line and the line count.
std::pair<float, int> break_lines(QTextLayout& layout, double line_width, float line_px, float glyph_height) {
  layout.beginLayout();
  float natural = 0;
  int count = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(line_width);
    // Centre the glyph box in the line box, as a browser does.
    line.setPosition(QPointF(0, static_cast<float>(count) * line_px + (line_px - glyph_height) / 2.0f));
    natural = std::max(natural, static_cast<float>(line.naturalTextWidth()));
    ++count;
    if (count > 100000) break;
  }
  layout.endLayout();
  return {natural, count};
}

// The widest word: what the text cannot be narrower than without breaking inside words.
float widest_word(const QString& shown, const QFontMetricsF& metrics) {
  float widest = 0;
  QString word;
  for (QChar c : shown) {
    if (c.isSpace()) {
      if (!word.isEmpty()) widest = std::max(widest, static_cast<float>(metrics.horizontalAdvance(word)));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.isEmpty()) widest = std::max(widest, static_cast<float>(metrics.horizontalAdvance(word)));
  return widest;
}

// Lays a one-line text out cut so that it and an ellipsis fit the width, measured as drawn, runs and all.
// The cut is first taken where the natural layout reaches the width less the ellipsis; only when the
// shaping of the cut text differs (a mark, right-to-left letters) is it searched for, in a few layouts.
template <class LayOut>
std::pair<float, int> lay_out_elided(const QString& shown, const TextBlock& natural, float width,
                                     const QFontMetricsF& metrics, LayOut lay_out) {
  const QTextLayout& whole = natural.layout;
  const QString ellipsis(QChar(0x2026));
  auto snap = [&](int at) {
    if (at <= 0) return 0;
    at = std::min(at, static_cast<int>(shown.size()));
    return whole.isValidCursorPosition(at) ? at : whole.previousCursorPosition(at);
  };
  std::pair<float, int> lines;
  int laid = -1;
  auto fits = [&](int cut) {
    lines = lay_out(shown.left(cut) + ellipsis, cut);
    laid = cut;
    return lines.first <= width + 0.05f;
  };
  const qreal room = width - metrics.horizontalAdvance(ellipsis);
  const int guess = room > 0 && whole.lineCount() > 0
                        ? snap(whole.lineAt(0).xToCursor(room, QTextLine::CursorOnCharacter))
                        : 0;
  if (fits(guess)) return lines;
  int lo = 0, hi = guess;  // the longest cut that fits lies in [lo, hi)
  for (;;) {
    const int mid = snap(lo + (hi - lo) / 2);
    if (mid <= lo) break;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (laid != lo) fits(lo);
  return lines;
}

// Lays the text out at a width (kInf: its natural width). The natural layout, when given, gives the
// widest word and where a one-line text is cut.
std::shared_ptr<TextBlock> make_block(const std::string& text, const std::vector<TextRun>& runs, const TextLook& look,
                                      float width, const TextBlock* natural) {
  auto block = std::make_shared<TextBlock>();
  block->font = look.font();
  const float lh = look.line_px();
  const bool wrap = look.white_space == WhiteSpace::Normal;
  const QString shown = shown_text(text, look);
  QFontMetricsF metrics(block->font);
  const auto glyph_height = static_cast<float>(metrics.ascent() + metrics.descent());
  auto lay_out = [&](const QString& s, int styled) {
    prepare(block->layout, s, styled, text, runs, look, block->font);
    block->layout.setCacheEnabled(true);  // keeps the shaped glyphs for painting
    return break_lines(block->layout, line_width_for(look, width), lh, glyph_height);
  };
  std::pair<float, int> lines;
  if (!wrap && look.overflow == TextOverflow::Ellipsis && !std::isinf(width) && natural &&
      natural->size.width() > width) {
    lines = lay_out_elided(shown, *natural, width, metrics, lay_out);
    block->elided = true;
  } else {
    lines = lay_out(shown, static_cast<int>(shown.size()));
  }
  const auto [widest, count] = lines;
  block->size = QSizeF(widest, static_cast<double>(std::max(count, 1)) * lh);

  // Alignment inside the box the text was laid out for.
  if (look.align != TextAlign::Left && !std::isinf(width)) {
    for (int i = 0; i < block->layout.lineCount(); ++i) {
      QTextLine line = block->layout.lineAt(i);
      float free = width - static_cast<float>(line.naturalTextWidth());
      float dx = look.align == TextAlign::Center ? free / 2.0f : free;
      line.setPosition(QPointF(std::max(0.0f, dx), line.position().y()));
    }
  }
  block->min_content = natural ? natural->min_content : wrap ? widest_word(shown, metrics) : widest;
  return block;
}

// The widths at which a left-aligned wrapped block keeps its line breaks: every line still fits, and no
// line could take the first word of the next. Measured on the natural layout, where the text is shaped
// the same. A break inside a word (a word wider than the box) is kept for its exact width only.
void find_reuse_range(TextBlock& block, const TextBlock& natural, float width) {
  const QTextLayout& layout = block.layout;
  const QString text = layout.text();
  // The natural line of a position, found from the last one asked: positions are asked in order, so the
  // lines are walked once, where looking each up from the first would cost lines times lines.
  int at_line = 0;
  auto x_at = [&](int pos) {
    const QTextLayout& whole = natural.layout;
    if (whole.lineCount() == 0) return 0.0f;
    while (at_line > 0 && whole.lineAt(at_line).textStart() > pos) --at_line;
    while (at_line + 1 < whole.lineCount() && whole.lineAt(at_line + 1).textStart() <= pos) ++at_line;
    return static_cast<float>(whole.lineAt(at_line).cursorToX(pos));
  };
  // The breaker counts a last glyph's overhang past its advance; weight runs may change it a little.
  const QFontMetricsF metrics(block.font);
  auto overhang = [&](const QTextLine& line) {
    int last = line.textStart() + line.textLength() - 1;
    while (last > line.textStart() && text[last].isSpace()) --last;
    if (last < 0 || last >= text.size() || text[last].isSurrogate()) return kOverhangSlack;
    return static_cast<float>(std::max(0.0, -metrics.rightBearing(text[last]))) + kOverhangSlack;
  };
  float fits_from = 0, fits_below = kInf;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    fits_from = std::max(fits_from, static_cast<float>(line.naturalTextWidth()) + overhang(line));
    if (i + 1 == layout.lineCount()) break;
    const QTextLine next = layout.lineAt(i + 1);
    const int start = next.textStart();
    if (start == 0 || text[start - 1] == QChar::LineSeparator) continue;  // a break the text itself makes
    if (!text[start - 1].isSpace()) {
      block.reuse_from = block.reuse_below = width;
      return;
    }
    int end = start;
    const int stop = start + next.textLength();
    while (end < stop && !text[end].isSpace()) ++end;
    const float from = x_at(line.textStart());
    fits_below = std::min(fits_below, x_at(end) - from);
  }
  // The breaker allows lines a hair over the width.
  block.reuse_from = fits_from - 0.05f;
  block.reuse_below = fits_below - 0.06f;
  if (!(block.reuse_from <= width && width < block.reuse_below)) block.reuse_from = block.reuse_below = width;
}

}  // namespace

std::shared_ptr<const TextBlock> TextCache::get(const std::string& text, const std::vector<TextRun>& runs,
                                                const TextLook& look, float width) {
  if (!(width >= 0)) width = 0;  // NaN and negatives lay out as narrow as the text allows
  std::string key = look.key();
  for (const auto& r : runs) {
    key += std::to_string(r.start) + ':' + std::to_string(r.end) + ':' + std::to_string(r.weight.value_or(0)) + ':' +
           (r.color ? std::to_string(r.color->rgba()) : std::string("-")) + ';';
  }
  key += '#';
  key += text;
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    if (entries_.size() >= kCacheLimit || text_bytes_ + text.size() > kCacheTextLimit) clear();
    text_bytes_ += text.size();
    found = entries_.emplace(std::move(key), Entry{}).first;
    found->second.natural = make_block(text, runs, look, kInf, nullptr);
  }
  Entry& entry = found->second;
  const TextBlock& natural = *entry.natural;
  if (std::isinf(width)) return entry.natural;

  // Text that fits keeps its natural lines at every width, and wrapped text its lines at every width that
  // breaks them in the same places: a resize lays out again only the texts whose lines move.
  const bool wrap = look.white_space == WhiteSpace::Normal;
  const bool fits = natural.size.width() <= width;
  if (look.align == TextAlign::Left && (fits || (!wrap && look.overflow == TextOverflow::Clip))) return entry.natural;

  for (const auto& [w, block] : entry.widths) {
    if (w == width || (block->reuse_from <= width && width < block->reuse_below)) return block;
  }
  auto block = make_block(text, runs, look, width, &natural);
  if (wrap && look.align == TextAlign::Left && !block->elided) find_reuse_range(*block, natural, width);
  if (entry.widths.size() >= kWidthsKept) entry.widths.erase(entry.widths.begin());
  entry.widths.emplace_back(width, block);
  return block;
}

TextWork& text_work() {
  static TextWork work;
  return work;
}

TextCache& text_cache() {
  static TextCache cache;
  return cache;
}

}  // namespace parvisel::ui
