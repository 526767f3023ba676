// The program's one rule for turning a Double into an Integer, wherever it
// takes the nearest integer and wherever it converts without that step.
#pragma once

#include <cmath>

// Nearest integer; exact halves go away from zero.
inline int Round(double value) {
  return static_cast<int>(std::lround(value));
}

// No nearest-integer step: the fraction is dropped (towards zero).
inline int Convert(double value) {
  return static_cast<int>(value);
}
