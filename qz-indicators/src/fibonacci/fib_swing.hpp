#pragma once

// Level prices over a swing, shared by the Fibonacci strategies.

namespace qz::indicators::fibonacci {

// A swing from its low to its high, oriented by the trend: retracements are
// measured back from the extreme the trend ran to, extensions beyond it.
struct FibSwing {
  double high = 0.0;
  double low = 0.0;
  bool up = false;

  double range() const { return high - low; }
  double retracement(double ratio) const { return up ? high - range() * ratio : low + range() * ratio; }
  double extension(double ratio) const { return up ? high + range() * (ratio - 1.0) : low - range() * (ratio - 1.0); }
};

}  // namespace qz::indicators::fibonacci
