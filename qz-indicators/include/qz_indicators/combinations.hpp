#pragma once

// Strategies that vote over member strategies: the 24 "qel-" composites with
// their shared vote, "combined" and "triple_confirmation".
// Sources in src/combinations/: the vote, the composites' table with their
// shared analyze, and one file each for "combined" and "triple_confirmation".
// The registration table includes this header.
//
// Members are called directly (never through the registry), each through a
// MemberCall the caller's data holds, so a test can put a recording spy where
// the real member stands.

#include "qz_core/strategy.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::indicators {

// One member analysis on the composite's own candles with the map built for it.
using MemberCall = std::function<core::Signal(std::span<const core::Candle>, const core::ParamMap&)>;

// The weighted majority vote of three member results, in call order. Always
// a valid Signal: a Hold at 0.3 when fewer than two members are valid.
core::Signal aggregate_votes(std::string_view name, const std::array<core::Signal, 3>& members);

// How a composite builds one member's parameter map.
enum class MemberMap : std::uint8_t {
  Fresh,                // exactly the entries
  OwnDefaults,          // the member's default_params, unchanged
  OwnDefaultsAndEntries,  // the member's default_params with the entries inserted over them
  PassThrough,          // the composite's own map as received, unknown keys included
};

// The member's `key` read from the composite's key `from` (falling back to the
// composite's default of it), or, with `from` empty, the fixed value.
struct MapEntry {
  std::string_view key;
  std::string_view from;
  double fixed = 0.0;
};

struct CompositeMember {
  std::string_view key;  // the member's registry key, for reading
  MemberMap map = MemberMap::Fresh;
  std::vector<MapEntry> entries{};
  core::ParamMap (*own_defaults)() = nullptr;
  MemberCall call{};
};

struct CompositeRow {
  std::string_view name;
  std::size_t minimum = 0;
  // In the order they are listed; default_params is exactly these.
  std::vector<std::pair<std::string_view, double>> defaults{};
  std::array<CompositeMember, 3> members{};
};

// The 24 composites in kind order, "qel-momentum-alpha" first.
std::span<const CompositeRow> composite_rows();

// The analyze every composite shares: the candle minimum, then the three
// member maps and calls in member order, then the vote under the row's name.
core::Signal analyze_composite(const CompositeRow& row, std::span<const core::Candle> candles,
                               const core::ParamMap& params);

core::ParamMap composite_defaults(const CompositeRow& row);

// Positions in composite_rows().
enum class Composite : std::uint8_t {
  MomentumAlpha,
  TrendSentinel,
  CloudForce,
  SignalMatrix,
  DivergencePro,
  TripleMomentum,
  WaveRider,
  CloudTrail,
  ReversalHunter,
  CloudMomentum,
  ChannelPulse,
  PowerCloud,
  PrecisionCloud,
  TrendForce,
  PatternMaster,
  LevelArchitect,
  SqueezeHunter,
  SessionBreakout,
  IctStructure,
  VolumeForce,
  AdaptiveTrend,
  ScalpMaster,
  DivergenceForce,
  RegimeFilter,
};

template <Composite C>
class CompositeStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return row().name; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override {
    return analyze_composite(row(), candles, params);
  }
  core::ParamMap default_params() const override { return composite_defaults(row()); }

private:
  static const CompositeRow& row() { return composite_rows()[static_cast<std::size_t>(C)]; }
};

using MomentumAlphaStrategy = CompositeStrategy<Composite::MomentumAlpha>;
using TrendSentinelStrategy = CompositeStrategy<Composite::TrendSentinel>;
using CloudForceStrategy = CompositeStrategy<Composite::CloudForce>;
using SignalMatrixStrategy = CompositeStrategy<Composite::SignalMatrix>;
using DivergenceProStrategy = CompositeStrategy<Composite::DivergencePro>;
using TripleMomentumStrategy = CompositeStrategy<Composite::TripleMomentum>;
using WaveRiderStrategy = CompositeStrategy<Composite::WaveRider>;
using CloudTrailStrategy = CompositeStrategy<Composite::CloudTrail>;
using ReversalHunterStrategy = CompositeStrategy<Composite::ReversalHunter>;
using CloudMomentumStrategy = CompositeStrategy<Composite::CloudMomentum>;
using ChannelPulseStrategy = CompositeStrategy<Composite::ChannelPulse>;
using PowerCloudStrategy = CompositeStrategy<Composite::PowerCloud>;
using PrecisionCloudStrategy = CompositeStrategy<Composite::PrecisionCloud>;
using TrendForceStrategy = CompositeStrategy<Composite::TrendForce>;
using PatternMasterStrategy = CompositeStrategy<Composite::PatternMaster>;
using LevelArchitectStrategy = CompositeStrategy<Composite::LevelArchitect>;
using SqueezeHunterStrategy = CompositeStrategy<Composite::SqueezeHunter>;
using SessionBreakoutStrategy = CompositeStrategy<Composite::SessionBreakout>;
using IctStructureStrategy = CompositeStrategy<Composite::IctStructure>;
using VolumeForceStrategy = CompositeStrategy<Composite::VolumeForce>;
using AdaptiveTrendStrategy = CompositeStrategy<Composite::AdaptiveTrend>;
using ScalpMasterStrategy = CompositeStrategy<Composite::ScalpMaster>;
using DivergenceForceStrategy = CompositeStrategy<Composite::DivergenceForce>;
using RegimeFilterStrategy = CompositeStrategy<Composite::RegimeFilter>;

// The members of "combined", in call order.
struct CombinedMembers {
  MemberCall fibonacci;     // the plain FibonacciStrategy
  MemberCall pivot_points;
};

// The members of "triple_confirmation", in call order.
struct TripleConfirmationMembers {
  MemberCall fibonacci;     // the plain FibonacciStrategy
  MemberCall pivot_points;
  MemberCall double_top_bottom;
};

const CombinedMembers& combined_members();
const TripleConfirmationMembers& triple_confirmation_members();

core::Signal analyze_combined(const CombinedMembers& members, std::span<const core::Candle> candles,
                              const core::ParamMap& params);
core::Signal analyze_triple_confirmation(const TripleConfirmationMembers& members,
                                         std::span<const core::Candle> candles, const core::ParamMap& params);

// "combined": trades only when the Fibonacci and pivot-point members agree.
class CombinedStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "combined"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override {
    return analyze_combined(combined_members(), candles, params);
  }
  core::ParamMap default_params() const override;
};

// "triple_confirmation": Fibonacci, pivot points and double top/bottom;
// trades the side with more votes once it has at least "min_agreement".
class TripleConfirmationStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "triple_confirmation"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override {
    return analyze_triple_confirmation(triple_confirmation_members(), candles, params);
  }
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
