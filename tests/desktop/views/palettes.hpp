#pragma once
// The three palettes by name, and a colour check that allows for antialiasing, for the views' tests.
#include <gtest/gtest.h>

#include <QColor>

#include <string>

#include "desktop/views/palette.hpp"

namespace parvisel::views {

inline const Palette& umbrane = kPalettes[0];
inline const Palette& paper = kPalettes[1];
inline const Palette& ember = kPalettes[2];

inline void expect_near(QColor actual, QColor expected, const std::string& what, int tolerance = 3) {
  EXPECT_NEAR(actual.red(), expected.red(), tolerance) << what;
  EXPECT_NEAR(actual.green(), expected.green(), tolerance) << what;
  EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << what;
}

}  // namespace parvisel::views
