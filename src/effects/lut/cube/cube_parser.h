// Reader of `.cube` colour lookup tables (1-D or 3-D).
//
// `parse_cube_lut` checks and collects the table of a whole file text; `load_cube_lut` reads
// a file first. Rows are kept exactly as written (no domain normalisation, no clamping):
// applying the table belongs to its users. Every failure is a `LutParseError` whose
// `to_string` text is the message the callers report.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::effects::lut {

enum class CubeLutKind : uint8_t { one_d, three_d };

using CubeRow = std::array<float, 3>;

struct CubeLut {
  CubeLutKind kind = CubeLutKind::three_d;
  uint32_t size = 0;
  CubeRow domainMin{0.0f, 0.0f, 0.0f};
  CubeRow domainMax{1.0f, 1.0f, 1.0f};
  std::optional<std::string> title;
  std::vector<CubeRow> data;  // size rows (1-D) or size^3 rows (3-D), in file order
};

struct LutParseError {
  enum class Kind : uint8_t {
    io,
    missing_size,
    both_sizes,
    size_out_of_range,
    malformed_data_row,
    malformed_header,
    too_few_rows,
    too_many_rows,
  };
  Kind kind = Kind::io;
  std::string message;    // io
  uint64_t line = 0;      // malformed_*: 1-based line number
  std::string line_text;  // malformed_*: the trimmed line
  std::string reason;     // malformed_*
  uint64_t value = 0;     // size_out_of_range: the size; too_*: expected rows
  uint64_t minimum = 0;   // size_out_of_range
  uint64_t maximum = 0;   // size_out_of_range
  uint64_t found = 0;     // too_*: rows found

  std::string to_string() const;
};

// The largest file `load_cube_lut` reads. A 65^3 table of three long numbers a row is
// about 10 MB; anything far past that is no usable table.
inline constexpr uint64_t kMaxCubeFileBytes = 64ull * 1024 * 1024;

std::expected<CubeLut, LutParseError> parse_cube_lut(std::string_view text);

// Reads a regular file of at most `kMaxCubeFileBytes` as UTF-8 and parses it. A failed read
// is `io` with the path, ": " and the reason.
std::expected<CubeLut, LutParseError> load_cube_lut(const std::filesystem::path& path);

}  // namespace quorvane::effects::lut
