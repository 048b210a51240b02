#pragma once
// The local support bundle: the support files of a bundle written as one ZIP at the place the
// user chose, through a temporary file in the same folder that is moved over the target, so
// the chosen name never holds a cut archive. Nothing leaves the machine.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <string>
#include <vector>

#include "commands/support/support_preparation.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::support {

struct SupportBundleWritten {
  std::string path;
  uint64_t bytes = 0;
  std::vector<std::string> files;
};

// The chosen path with its extension replaced by (or given) "zip".
std::filesystem::path support_bundle_target(const std::filesystem::path& chosen);

// Writes `bytes` to `target` through ".tmp" and six random letters and digits in its folder.
std::expected<void, std::string> persist_support_bundle(const std::filesystem::path& target, std::string_view bytes);

// `request.mode` is set to bundle here.
std::expected<SupportBundleWritten, std::string> support_bundle_write_worker(const std::filesystem::path& chosen,
                                                                            SupportRequest request);

std::string support_bundle_answer_text(const SupportBundleWritten& written);

using SupportCommandServices = SupportSources;

// save_support_bundle, answered from the blocking pool.
void register_support_commands(shell::Dispatcher& dispatcher, SupportCommandServices services = {});

}  // namespace quorvane::commands::support
