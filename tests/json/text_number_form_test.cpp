// The text writer's in-place number form agrees with the shortest form of the error texts
// (json/errors.h) for every kind of float: whole, fractional, tiny, huge, at the edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "json/errors.h"
#include "json/output.h"

namespace {

namespace qj = quorvane::json;

template <class F>
std::string written(F v) {
  std::string s;
  qj::TextOutput out(s);
  if constexpr (sizeof(F) == 8)
    out.f64(v);
  else
    out.f32(v);
  return s;
}

TEST(TextNumberForm, MatchesTheShortestForm) {
  std::mt19937_64 rng(7);
  std::vector<double> doubles = {1e-5, 9.99e-6, 1e16, 9.999999999999998e15, 1e15, 0.1, 30,
                                 -2.5, 123456.789, 5e-324, 1.7976931348623157e308, 1.5e-5};
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) doubles.push_back(d);
    doubles.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) /
                      std::pow(10.0, static_cast<double>(rng() % 24)));
  }
  for (double d : doubles) {
    ASSERT_EQ(written(d), qj::format_f64(d)) << d;
    const float f = static_cast<float>(d);
    if (std::isfinite(f)) ASSERT_EQ(written(f), qj::format_f32(f)) << f;
  }
}

}  // namespace
