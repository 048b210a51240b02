/*
 * Passes a single reply from whichever thread answers a request to the thread waiting for it, and
 * tears down or cancels what the shared bridge state holds. A channel counts its live senders
 * under its mutex, so a waiting receiver wakes on a reply or when the last sender goes. Cancelling
 * takes the same path as answering: the sender is moved out of the pending map and sends the
 * cancellation text to its receiver.
 */
#include "automation/control_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace quorvane::automation {

// An empty pointer gives a sender that is counted nowhere and whose send answers false.
ReplyChannel::Sender::Sender(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {
  if (channel_) {
    std::lock_guard<std::mutex> l(channel_->mutex_);
    ++channel_->senders_;
  }
}

ReplyChannel::Sender::Sender(const Sender& other) : Sender(other.channel_) {}

ReplyChannel::Sender& ReplyChannel::Sender::operator=(const Sender& other) {
  if (this != &other) {
    // The old channel is left first; the temporary then joins the other one and is moved in, so
    // that count rises by one and not by two.
    release();
    *this = Sender(other.channel_);
  }
  return *this;
}

// The count stays unchanged: the moved-from sender has no channel left, so its destructor releases
// nothing.
ReplyChannel::Sender::Sender(Sender&& other) noexcept : channel_(std::move(other.channel_)) {}

ReplyChannel::Sender& ReplyChannel::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ReplyChannel::Sender::~Sender() { release(); }

void ReplyChannel::Sender::release() {
  if (!channel_) return;
  {
    std::lock_guard<std::mutex> l(channel_->mutex_);
    --channel_->senders_;
  }
  // The pointer is dropped last, because this sender may be the channel's last owner and the
  // notification still needs it.
  channel_->cv_.notify_all();
  channel_.reset();
}

bool ReplyChannel::Sender::send(AutomationReply reply) const {
  if (!channel_) return false;
  {
    std::lock_guard<std::mutex> l(channel_->mutex_);
    if (!channel_->receiver_alive_) return false;
    // The first reply wins: a second one sent before the receiver has taken it is dropped, and the
    // call still answers true.
    if (!channel_->reply_) channel_->reply_ = std::move(reply);
  }
  channel_->cv_.notify_all();
  return true;
}

ReplyChannel::Receiver::~Receiver() {
  std::lock_guard<std::mutex> l(channel_->mutex_);
  channel_->receiver_alive_ = false;
}

std::optional<AutomationReply> ReplyChannel::Receiver::wait_for(
    std::chrono::steady_clock::duration limit) {
  std::unique_lock<std::mutex> l(channel_->mutex_);
  // The condition is tested before sleeping as well, so a reply sent before the wait began is
  // found at once, even if its sender has gone since.
  channel_->cv_.wait_for(l, limit, [&] { return channel_->reply_ || channel_->senders_ == 0; });
  if (!channel_->reply_) return std::nullopt;
  auto reply = std::move(*channel_->reply_);
  channel_->reply_.reset();
  return reply;
}

std::pair<ReplyChannel::Sender, std::unique_ptr<ReplyChannel::Receiver>> ReplyChannel::make() {
  auto channel = std::shared_ptr<ReplyChannel>(new ReplyChannel());
  // The sender is counted before the receiver exists, so a wait cannot take a new channel for one
  // that every sender has left.
  Sender sender(channel);
  return {std::move(sender), std::make_unique<Receiver>(std::move(channel))};
}

AutomationServices default_automation_services() {
  AutomationServices s;
  s.emit = [](std::string_view, std::string_view) -> std::expected<void, std::string> {
    return {};
  };
  s.app_data_folder = [] { return platform::known_folder(platform::KnownFolder::AppData); };
  s.executable_path = []() -> std::expected<std::filesystem::path, std::string> {
    char buf[PATH_MAX + 1];
    // readlink writes no terminating null, so the path is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::string path(buf, static_cast<size_t>(n));
    // A program file replaced or removed while the program runs (an update) reads back with
    // " (deleted)" after the path it was started from, and that path stays the installation's.
    constexpr std::string_view kDeleted = " (deleted)";
    struct stat st {};
    // A program whose real name ends in this suffix still exists under the full text and keeps it;
    // the suffix is cut only when lstat finds nothing there.
    if (path.ends_with(kDeleted) && ::lstat(path.c_str(), &st) != 0) {
      path.resize(path.size() - kDeleted.size());
    }
    return std::filesystem::path(std::move(path));
  };
  s.env = platform::process_env();
  return s;
}

AutomationControlState::AutomationControlState(AutomationServices s, AutomationMethods m)
    : services(std::move(s)), methods(std::move(m)) {}

AutomationControlState::~AutomationControlState() {
  auto c = control.lock_ignoring_poison();
  // The listener holds its own pointer to this flag, so it can still read it after the state is
  // gone.
  if (c->stop_sender) c->stop_sender->stop = true;
  if (c->instance_lock) ::close(*c->instance_lock);
}

void cancel_pending_control_requests(AutomationControlState& state,
                                     const std::optional<std::string>& client_id) {
  auto matches = [&](const PendingAutomationRequest& r) {
    return !client_id || r.client.id == *client_id;
  };
  if (auto jobs = state.jobs.lock(kJobsPoisoned)) {
    std::erase_if(**jobs, [&](const auto& e) { return matches(e.second); });
  }
  // The senders are used only after the map is unlocked, since a woken waiter locks the same map
  // to remove its entry.
  std::vector<ReplyChannel::Sender> to_cancel;
  if (auto pending = state.pending.lock(kPendingPoisoned)) {
    for (auto it = (*pending)->begin(); it != (*pending)->end();) {
      if (matches(it->second)) {
        to_cancel.push_back(std::move(it->second.reply_sender));
        it = (*pending)->erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& sender : to_cancel) {
    (void)sender.send(AutomationReply{std::string(kRequestCancelled), std::nullopt});
  }
}

void clear_retry_cache(AutomationControlState& state) {
  if (auto retries = state.retries.lock(kRetriesPoisoned)) (*retries)->clear();
}

}  // namespace quorvane::automation
