#pragma once

// The transformer's one source of randomness: the initial weights, the epoch
// shuffles and the perturbation signs all come from it. Seeded by the
// operating system in production, so no two processes train alike; a fixed
// seed makes a build repeatable (tests, the benchmark's reference).

#include <array>
#include <cstddef>
#include <cstdint>

namespace qz::transformer {

class RandomSource {
public:
  // Seeded by the operating system.
  RandomSource();
  explicit RandomSource(std::uint64_t seed);

  // Uniform in [-a, a).
  double uniform(double a);
  // Uniform over 0 .. i, both ends included.
  std::size_t index(std::size_t i);
  // +1 or -1 with equal probability.
  double sign();

private:
  std::uint64_t next();  // xoshiro256**

  std::array<std::uint64_t, 4> state_{};
};

}  // namespace qz::transformer
