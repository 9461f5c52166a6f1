#include "qz_transformer/random.hpp"

#include <bit>
#include <random>

namespace qz::transformer {

namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t os_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

RandomSource::RandomSource() : RandomSource(os_seed()) {}

RandomSource::RandomSource(std::uint64_t seed) {
  for (auto& word : state_) word = splitmix64(seed);
}

std::uint64_t RandomSource::next() {
  const std::uint64_t result = std::rotl(state_[1] * 5, 7) * 9;
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = std::rotl(state_[3], 45);
  return result;
}

double RandomSource::uniform(double a) {
  // k / 2^53 in [0, 1); 2u - 1 is exact, and a times a value below 1 in
  // magnitude rounds below a, so the upper end is never reached.
  const double u = static_cast<double>(next() >> 11) * 0x1.0p-53;
  return a * (2.0 * u - 1.0);
}

std::size_t RandomSource::index(std::size_t i) {
  const std::uint64_t range = static_cast<std::uint64_t>(i) + 1;
  if (range == 0) return static_cast<std::size_t>(next());  // i is the largest value
  // Rejecting the lowest 2^64 mod range values leaves a multiple of range.
  const std::uint64_t threshold = (0 - range) % range;
  for (;;) {
    const std::uint64_t x = next();
    if (x >= threshold) return static_cast<std::size_t>(x % range);
  }
}

double RandomSource::sign() { return (next() >> 63) != 0 ? 1.0 : -1.0; }

}  // namespace qz::transformer
