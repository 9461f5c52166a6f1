/*
 * Tests the Kalman filter strategy, which signals when the close crosses the filter's estimate.
 * Four equal closes settle the estimate at 5, so the fifth alone decides between a cross and a
 * hold.
 */
#include "qz_indicators/trend.hpp"

#include "trend/trend_cases.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(KalmanFilterMaStrategy, Outcomes) {
  // With no measurement noise the gain is 1 and the estimate lands on the price itself. Equality
  // counts as below, so this row and the constant one hold without a cross.
  const t::Case rows[] = {
      {"four candles", t::doji({5, 5, 5, 5}), {}, "invalid: Kalman Filter requires at least 5 candles, got 4"},
      {"price crosses above", t::doji({5, 5, 5, 5, 6}), {},
       "buy conf=0.7 sl=- tp=- level=- | Kalman: price 6.00000 crossed above filter 5.21174"},
      {"price crosses below", t::doji({5, 5, 5, 5, 4}), {},
       "sell conf=0.7 sl=- tp=- level=- | Kalman: price 4.00000 crossed below filter 4.78826"},
      {"constant: the estimate is the price, below", t::doji({5, 5, 5, 5, 5}), {},
       "hold conf=0.5 sl=- tp=- level=- | Kalman filter 5.00000 — price below filter"},
      {"no measurement noise follows the price", t::doji({5, 5, 5, 5, 6}), {{"measurement_noise", 0}},
       "hold conf=0.5 sl=- tp=- level=- | Kalman filter 6.00000 — price below filter"},
  };
  const KalmanFilterMaStrategy s;
  t::expect_cases(s, rows);
  EXPECT_EQ(s.default_params(), (ParamMap{{"process_noise", 0.01}, {"measurement_noise", 1}}));
}

TEST(KalmanFilterMaStrategy, Metadata) {
  // Four updates from P = 1 with Q = 0.01, R = 1.
  const Signal sig = KalmanFilterMaStrategy{}.analyze(t::doji({5, 5, 5, 5, 6}), {});
  // The reference points into sig, which therefore has to be a named variable that outlives the
  // checks.
  const auto& m = *sig.metadata;
  EXPECT_NEAR(m.at("kalman").get<double>(), 5.211743, 1e-6);
  EXPECT_EQ(m.at("prev_kalman"), 5.0);
  EXPECT_NEAR(m.at("error_covariance").get<double>(), 0.211743, 1e-6);
  EXPECT_EQ(m.at("price"), 6.0);
}

}  // namespace
