#include "project/manifest_peek.h"

namespace quorvane::project {

struct ArchivePeek::State {
  std::vector<std::string> names;
};

ArchivePeek::ArchivePeek(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchivePeek::ArchivePeek(ArchivePeek&&) noexcept = default;
ArchivePeek& ArchivePeek::operator=(ArchivePeek&&) noexcept = default;
ArchivePeek::~ArchivePeek() = default;

std::expected<ArchivePeek, PeekError> ArchivePeek::open_file(const std::filesystem::path&) {
  return std::unexpected(PeekError{PeekStep::read_file, "not available yet"});
}
std::expected<ArchivePeek, PeekError> ArchivePeek::open_memory(std::span<const uint8_t>) {
  return std::unexpected(PeekError{PeekStep::open_archive, "not available yet"});
}
const std::vector<std::string>& ArchivePeek::entry_names() const { return state_->names; }
std::expected<uint64_t, PeekError> ArchivePeek::find_manifest() {
  return std::unexpected(PeekError{PeekStep::find_manifest, std::string(kManifestNotFound)});
}
std::expected<std::string, PeekError> ArchivePeek::read_manifest_bytes(uint64_t) {
  return std::unexpected(PeekError{PeekStep::find_manifest, std::string(kManifestNotFound)});
}
std::expected<std::string, PeekError> ArchivePeek::read_manifest_text(uint64_t) {
  return std::unexpected(PeekError{PeekStep::find_manifest, std::string(kManifestNotFound)});
}
std::expected<std::string, PeekError> peek_manifest_text(const std::filesystem::path&, uint64_t) {
  return std::unexpected(PeekError{PeekStep::read_file, "not available yet"});
}
std::expected<std::string, PeekError> peek_manifest_text(std::span<const uint8_t>, uint64_t) {
  return std::unexpected(PeekError{PeekStep::open_archive, "not available yet"});
}
std::expected<QuorvaneProject, std::string> read_recent_project_info(const std::filesystem::path&) {
  return std::unexpected(std::string("Failed to read project: not available yet"));
}

}  // namespace quorvane::project
