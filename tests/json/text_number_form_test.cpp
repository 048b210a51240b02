// The text writer's in-place number form agrees with the shortest form of the error texts
// (json/errors.h) for every kind of float: whole, fractional, tiny, huge, at the edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
  std::vector<double> doubles = {1e-5, 9.99e-6,    1e16,   9.999999999999998e15,   1e15,  0.1, 30,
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
    if (std::isfinite(f)) {
      ASSERT_EQ(written(f), qj::format_f32(f)) << f;
    }
  }
}

// Escapes at every position of long and short texts: \", \\, the short control escapes,
// other controls as \u00xx, everything else (non-ASCII, "/") unchanged.
TEST(TextStringForm, EscapesWhereverTheByteStands) {
  auto reference = [](const std::string& t) {
    std::string r = "\"";
    for (unsigned char c : t) {
      const char* named = c == '"'    ? "\\\""
                          : c == '\\' ? "\\\\"
                          : c == '\b' ? "\\b"
                          : c == '\f' ? "\\f"
                          : c == '\n' ? "\\n"
                          : c == '\r' ? "\\r"
                          : c == '\t' ? "\\t"
                                      : nullptr;
      if (named) {
        r += named;
      } else if (c < 0x20) {
        char b[8];
        std::snprintf(b, sizeof b, "\\u%04x", c);
        r += b;
      } else {
        r.push_back(static_cast<char>(c));
      }
    }
    return r + "\"";
  };
  std::mt19937_64 rng(11);
  const char pool[] = {'a', '/', '"', '\\', '\x1f', '\n', '\x7f', '\xc3', '\xa9', ' ', '\0'};
  for (int i = 0; i < 3000; ++i) {
    std::string t(rng() % 40, 'x');
    for (char& c : t)
      if (rng() % 6 == 0) c = pool[rng() % sizeof pool];
    std::string out;
    qj::append_quoted(out, t);
    ASSERT_EQ(out, reference(t));
  }
}

}  // namespace
