/*
 * Hands the fonts to Qt and reports refusals without stopping the program.
 */
#include "desktop/views/fonts.hpp"

#include <QByteArray>
#include <QFontDatabase>

#include <cstdio>
#include <string>

namespace parvisel {

Status register_font_files(std::span<const assets::Blob> files) {
  std::string refused;
  for (const auto& file : files) {
    // This QByteArray constructor copies the bytes, so Qt does not depend on the blob's memory.
    int id = QFontDatabase::addApplicationFontFromData(
        QByteArray(file.bytes.data(), static_cast<qsizetype>(file.bytes.size())));
    // A negative id means refusal; the loop goes on, so the remaining files still register.
    if (id < 0) {
      if (!refused.empty()) refused += ", ";
      refused += file.name;
    }
  }
  if (!refused.empty()) return fail("the text system refused " + refused);
  return {};
}

void register_fonts() { register_fonts(assets::fonts()); }

void register_fonts(std::span<const assets::Blob> files) {
  if (auto done = register_font_files(files); !done) {
    std::fprintf(stderr, "parvisel: fonts not loaded: %s\n", done.error().c_str());
    std::fflush(stderr);
  }
}

}  // namespace parvisel
