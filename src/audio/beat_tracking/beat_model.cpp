/*
 * Loads a model file into memory, compares its digest and builds an inference session from that
 * same buffer. Every failure comes back as text in the `expected`, with ONNX Runtime's exceptions
 * from the options and the session caught here. Reading and checking come before the shared
 * environment is requested, so a bad file never gets that far.
 */
#include "audio/beat_tracking/beat_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include <openssl/sha.h>

#include "base/hex_text.h"
#include "smart_mask/smart_mask_runtime.h"

namespace quorvane::audio::beat_tracking {

namespace {

std::string system_text(int error) {
  return std::system_category().message(error);
}

// Closes a descriptor on every way out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file, or the system's text of the first failure.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  // Opening a folder for reading succeeds on POSIX systems; the error then comes from the first
  // `read`.
  const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(system_text(errno));
  std::string bytes;
  std::array<char, 1 << 16> block{};
  for (;;) {
    const ssize_t got = ::read(file.fd, block.data(), block.size());
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      // The text is made before the descriptor's destructor runs, so closing cannot change `errno`
      // first.
      return std::unexpected(system_text(errno));
    }
    if (got == 0) return bytes;
    bytes.append(block.data(), static_cast<size_t>(got));
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> beat_model_dir(
    const video::SidecarLocations& locations) {
  if (!locations.resource_dir) return std::unexpected(std::string(kNoResourceFolderText));
  return *locations.resource_dir / kBeatModelFolder;
}

std::string sha256_lower_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return base::lower_hex(digest);
}

std::expected<BeatModelSession, std::string> load_beat_model_session(
    const std::filesystem::path& model_path, std::string_view expected_digest,
    std::uint32_t intra_op_threads) {
  auto bytes = read_whole_file(model_path);
  if (!bytes) return std::unexpected(std::string(kBeatModelUnavailablePrefix) + bytes.error());
  // The comparison is of characters, so an expected digest in upper case would never match.
  if (sha256_lower_hex(*bytes) != expected_digest) {
    return std::unexpected(std::string(kBeatModelIntegrityText));
  }
  Ort::Env& env = smart_mask::smart_mask_env();
  // Creating the options can throw too, so the optional lets that happen inside the `try` and
  // still keeps them for the session below.
  std::optional<Ort::SessionOptions> options;
  try {
    options.emplace();
    options->SetGraphOptimizationLevel(ORT_ENABLE_LAYOUT);
    options->SetIntraOpNumThreads(static_cast<int>(intra_op_threads));
    options->SetInterOpNumThreads(1);
    options->SetEpSelectionPolicy(OrtExecutionProviderDevicePolicy_PREFER_CPU);
    options->SetExecutionMode(ORT_SEQUENTIAL);
    // Idle worker threads sleep instead of spinning, which saves processor time between runs.
    options->AddConfigEntry("session.intra_op.allow_spinning", "0");
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  try {
    return std::make_unique<Ort::Session>(env, bytes->data(), bytes->size(), *options);
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(kBeatModelInitFailedPrefix) + e.what());
  }
}

}  // namespace quorvane::audio::beat_tracking
