#include "desktop/ui/text_layout.hpp"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace parvisel::ui {

namespace {

// Past this many entries the cache starts afresh; a frame re-creates what it needs.
constexpr std::size_t CACHE_LIMIT = 8192;

// UTF-16 index of a byte offset into UTF-8 text (offsets inside a character round down).
int utf16_index(const std::string& text, std::size_t byte) {
  byte = std::min(byte, text.size());
  int units = 0;
  std::size_t i = 0;
  while (i < byte) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > byte) break;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

void append_float(std::string& out, float v) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%.3f|", static_cast<double>(v));
  out.append(buf, static_cast<std::size_t>(n));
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
  if (own.line_height_px) out.line_height_px = *own.line_height_px;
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

std::shared_ptr<const TextBlock> TextCache::get(const std::string& text, const std::vector<TextRun>& runs,
                                                const TextLook& look, float width) {
  if (!(width >= 0)) width = 0;  // NaN and negatives lay out as narrow as the text allows
  std::string key = look.key();
  key += '#';
  append_float(key, std::isinf(width) ? -1.0f : width);
  for (const auto& r : runs) {
    key += std::to_string(r.start) + ':' + std::to_string(r.end) + ':' + std::to_string(r.weight.value_or(0)) +
           ':' + (r.color ? std::to_string(r.color->rgba()) : std::string("-")) + ';';
  }
  key += '#';
  key += text;
  if (auto it = entries_.find(key); it != entries_.end()) return it->second;

  auto block = std::make_shared<TextBlock>();
  block->font = look.font();
  const float lh = look.line_px();
  const bool wrap = look.white_space == WhiteSpace::Normal;
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (wrap) {
    shown.replace(QChar('\n'), QChar::LineSeparator);
  } else {
    // One-line text keeps to one line: a line break shows as a space there.
    for (QChar brk : {QChar('\n'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)}) {
      shown.replace(brk, QChar(' '));
    }
  }
  QFontMetricsF metrics(block->font);

  if (!wrap && look.overflow == TextOverflow::Ellipsis && !std::isinf(width) &&
      metrics.horizontalAdvance(shown) > width) {
    // The runs still apply up to the cut.
    shown = metrics.elidedText(shown, Qt::ElideRight, width);
    block->elided = true;
  }

  block->layout.setText(shown);
  block->layout.setFont(block->font);
  QTextOption option;
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  option.setUseDesignMetrics(true);
  block->layout.setTextOption(option);
  if (!runs.empty()) {
    QList<QTextLayout::FormatRange> formats;
    for (const auto& r : runs) {
      if (r.end <= r.start) continue;
      QTextLayout::FormatRange range;
      range.start = utf16_index(text, r.start);
      range.length = utf16_index(text, r.end) - range.start;
      if (range.start >= shown.size() || range.length <= 0) continue;
      range.length = std::min<int>(range.length, static_cast<int>(shown.size() - range.start));
      if (r.weight) range.format.setFontWeight(*r.weight);
      if (r.color) range.format.setForeground(*r.color);
      formats.push_back(range);
    }
    block->layout.setFormats(formats);
  }

  // A hair of slack so that text laid out at its own natural width stays on one line.
  const double line_width = std::isinf(width) || !wrap ? 1e7 : std::max(0.0f, width) + 0.05;
  block->layout.beginLayout();
  float natural = 0;
  int count = 0;
  const float ascent = static_cast<float>(metrics.ascent());
  const float descent = static_cast<float>(metrics.descent());
  for (;;) {
    QTextLine line = block->layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(line_width);
    // Centre the glyph box in the line box, as a browser does.
    float top = static_cast<float>(count) * lh + (lh - (ascent + descent)) / 2.0f;
    line.setPosition(QPointF(0, top));
    natural = std::max(natural, static_cast<float>(line.naturalTextWidth()));
    ++count;
    if (count > 100000) break;
  }
  block->layout.endLayout();
  count = std::max(count, 1);
  block->size = QSizeF(natural, static_cast<double>(count) * lh);

  // Alignment inside the box the text was laid out for.
  if (look.align != TextAlign::Left && !std::isinf(width)) {
    for (int i = 0; i < block->layout.lineCount(); ++i) {
      QTextLine line = block->layout.lineAt(i);
      float free = width - static_cast<float>(line.naturalTextWidth());
      float dx = look.align == TextAlign::Center ? free / 2.0f : free;
      line.setPosition(QPointF(std::max(0.0f, dx), line.position().y()));
    }
  }

  if (wrap) {
    // The widest word: what the text cannot be narrower than without breaking inside words.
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
    block->min_content = widest;
  } else {
    block->min_content = natural;
  }

  if (entries_.size() >= CACHE_LIMIT) entries_.clear();
  auto [it, inserted] = entries_.emplace(std::move(key), std::move(block));
  return it->second;
}

TextCache& text_cache() {
  static TextCache cache;
  return cache;
}

}  // namespace parvisel::ui
