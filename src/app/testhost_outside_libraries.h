#pragma once
// The test host's outside libraries: the build's, or loopback fakes that the browser tests
// start and name in the test host's environment. Only the test host reads these variables;
// the editor itself always reaches the build's libraries.
//
//   QV_TESTHOST_MODEL_LIBRARY_ORIGIN  "http://127.0.0.1:PORT": the model library's API under
//                                     /api/ there, its files on "localhost:PORT"
//   QV_TESTHOST_STOCK_MEDIA_ORIGIN    "http://127.0.0.1:PORT": both stock media hosts
#include <expected>
#include <string>
#include <string_view>

#include "app/product_commands.h"
#include "platform/folders.h"

namespace quorvane::app {

inline constexpr std::string_view kTestHostModelLibraryVariable = "QV_TESTHOST_MODEL_LIBRARY_ORIGIN";
inline constexpr std::string_view kTestHostStockMediaVariable = "QV_TESTHOST_STOCK_MEDIA_ORIGIN";

// The libraries named by the variables (a variable that names no loopback http origin is
// an error), with connections to this machine's loopback addresses allowed.
std::expected<OutsideLibraries, std::string> test_host_outside_libraries(const platform::EnvLookup& env);

}  // namespace quorvane::app
