#pragma once
// A MIDI source for tests: a port list the test controls and connections whose callback the
// test drives with `send`.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control_input/midi.h"

namespace quorvane::control_input::testing {

class FakeMidi final : public MidiBackend {
public:
  class Connection final : public MidiConnection {
  public:
    explicit Connection(std::shared_ptr<FakeMidi> owner) : owner_(std::move(owner)) {}
    void close() override {
      std::lock_guard lock(owner_->mutex_);
      owner_->callback_ = nullptr;
    }

  private:
    std::shared_ptr<FakeMidi> owner_;
  };

  std::expected<std::vector<MidiInputPort>, std::string> input_ports() override {
    std::lock_guard lock(mutex_);
    ++listings_;
    if (list_error) return std::unexpected(*list_error);
    return ports;
  }

  std::expected<std::unique_ptr<MidiConnection>, std::string> connect(
      const std::string& id, MidiMessageCallback callback) override {
    std::lock_guard lock(mutex_);
    if (connect_error) return std::unexpected(*connect_error);
    for (const auto& p : ports) {
      if (p.id == id) {
        callback_ = std::move(callback);
        return std::make_unique<Connection>(self.lock());
      }
    }
    return std::unexpected(std::string("invalid port"));
  }

  // Delivers one message as the library's thread would; false when no port is open.
  bool send(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (!callback_) return false;
    callback_(bytes);
    return true;
  }

  void set_ports(std::vector<MidiInputPort> p) {
    std::lock_guard lock(mutex_);
    ports = std::move(p);
  }

  // For a list_error set while a session's worker is listing.
  void set_list_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    list_error = std::move(error);
  }

  // How often the port list was asked for.
  std::size_t listings() {
    std::lock_guard lock(mutex_);
    return listings_;
  }

  static std::shared_ptr<FakeMidi> make() {
    auto f = std::make_shared<FakeMidi>();
    f->self = f;
    return f;
  }

  std::vector<MidiInputPort> ports;
  std::optional<std::string> list_error;
  std::optional<std::string> connect_error;
  std::weak_ptr<FakeMidi> self;

private:
  std::mutex mutex_;
  MidiMessageCallback callback_;
  std::size_t listings_ = 0;
};

}  // namespace quorvane::control_input::testing
