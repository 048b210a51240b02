#pragma once
// Folders of one automation client for the archive check tests, and stand-ins for the
// bridge's own artifacts folder and reading check (the bridge itself is not part of these
// tests): the artifacts folder is <data>/artifacts/<id>; the reading check wants an absolute
// path to an existing file inside the artifacts folder or a read root.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/automation/archive_check.h"
#include "project/project_archive_fixtures.h"
#include "support/temp_dir.h"

namespace quorvane::commands::automation::testing {

namespace fs = std::filesystem;
namespace ta = quorvane::testing::archive;

inline constexpr const char* kApprove =
    "FILE_ACCESS_DENIED: Approve this folder for this client in Settings > Integrations";

inline bool inside(const fs::path& path, const fs::path& base) {
  const auto rel = path.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

inline BridgeAccess fake_bridge() {
  BridgeAccess access;
  access.mcp_artifacts_dir = [](const fs::path& data,
                                std::string_view id) -> std::expected<fs::path, std::string> {
    std::error_code ec;
    const fs::path dir = data / "artifacts" / std::string(id);
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    return fs::canonical(dir);
  };
  access.check_mcp_output_path =
      [](const Client& client, std::string_view path, bool,
         const fs::path& artifacts) -> std::expected<fs::path, std::string> {
    if (!path.starts_with('/')) {
      return std::unexpected(std::string("FILE_ACCESS_DENIED: Use an absolute file path"));
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(std::string(path), ec);
    if (ec) return std::unexpected(ec.message());
    if (inside(canonical, artifacts)) return canonical;
    for (const auto& root : client.readRoots) {
      if (inside(canonical, root)) return canonical;
    }
    return std::unexpected(std::string(kApprove));
  };
  return access;
}

// allowed/ (read root, holds the project), writable/ (write root), outside/ (neither), the
// automation data folder, a file, a link out of allowed/.
struct ClientFolders {
  quorvane::testing::TempDir tmp;
  fs::path base = fs::canonical(tmp.path());
  fs::path allowed = base / "allowed";
  fs::path writable = base / "writable";
  fs::path outside = base / "outside";
  fs::path data = base / "data";
  fs::path artifacts = data / "artifacts" / "client-1";
  fs::path project = allowed / "p.qvane";
  Client client{"client-1", {allowed.string()}, {writable.string()}};
  BridgeAccess access = fake_bridge();

  ClientFolders() {
    for (const auto& d : {allowed, writable, outside, data}) fs::create_directories(d);
    ta::write_bytes(allowed / "a.png", ta::tiny_png());
    ta::write_bytes(allowed / "file.txt", ta::bytes_of("text"));
    ta::write_bytes(outside / "x.png", ta::tiny_png());
    fs::create_directory_symlink(outside, allowed / "link");
  }

  // `text` with {A}, {W}, {O} and {R} replaced by the four folders, {H} by the user's home.
  std::string expand(std::string text) const {
    const char* home = std::getenv("HOME");
    const std::pair<std::string, std::string> marks[] = {{"{A}", allowed.string()},
                                                         {"{W}", writable.string()},
                                                         {"{O}", outside.string()},
                                                         {"{R}", artifacts.string()},
                                                         {"{H}", home ? home : "/root"}};
    for (const auto& [mark, value] : marks) {
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 3, value);
    }
    return text;
  }

  // An archive with `manifest` and an empty entry for each of `names`.
  std::vector<uint8_t> archive(const std::string& manifest,
                               const std::vector<std::string>& names = {}) const {
    std::vector<ta::Entry> entries{
        {.name = "manifest.json", .bytes = ta::bytes_of(expand(manifest)), .deflate = true}};
    for (const auto& name : names) entries.push_back({.name = name, .bytes = {}});
    return ta::make_zip(entries);
  }
};

}  // namespace quorvane::commands::automation::testing
