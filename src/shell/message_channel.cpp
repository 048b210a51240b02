/*
 * Carries messages from commands to a page through one process-wide sender that the host installs.
 * channel_arg turns a command argument into an address, and each send looks up the current sender,
 * so a Channel made earlier follows a replacement.
 */
#include "shell/message_channel.h"

#include <memory>
#include <mutex>

#include "json/errors.h"

namespace quorvane::shell {
namespace {

struct SenderSlot {
  std::mutex mutex;
  std::shared_ptr<const ChannelSender> sender;
};

SenderSlot& slot() {
  static SenderSlot s;
  return s;
}

}  // namespace

void install_channel_sender(ChannelSender sender) {
  auto next = sender ? std::make_shared<const ChannelSender>(std::move(sender)) : nullptr;
  std::lock_guard lock(slot().mutex);
  slot().sender = std::move(next);
}

std::expected<void, std::string> Channel::send(std::string_view message_json) const {
  std::shared_ptr<const ChannelSender> sender;
  {
    // Only the pointer is copied under the lock; the sender then runs unlocked, so it may itself
    // install another, and the copy keeps it alive if it is replaced meanwhile.
    std::lock_guard lock(slot().mutex);
    sender = slot().sender;
  }
  if (!sender) return std::unexpected(std::string("no page is listening on this channel"));
  return (*sender)(address_, message_json);
}

std::expected<Channel, std::string> channel_arg(CommandCall& call, std::string_view key) {
  auto member = call.member(key);
  if (!member) return std::unexpected(std::move(member.error()));
  const json::Value* v = *member;
  if (v == nullptr) {
    return std::unexpected(call.args_error(
        key, "command " + std::string(call.name()) + " missing required key " + std::string(key)));
  }
  const auto id = v->is_object() ? v->find(kChannelMember) : json::Value::const_iterator();
  const auto page = v->is_object() ? v->find("page") : json::Value::const_iterator();
  // The object test comes first, so the placeholder iterators of a non-object are never compared
  // or read; an id of -1 is refused.
  if (!v->is_object() || id == v->end() || !id->is_number_unsigned() || page == v->end() ||
      !page->is_string()) {
    return std::unexpected(call.args_error(key, json::invalid_type_of(*v, "a channel")));
  }
  return Channel(ChannelAddress{std::string(call.window_label()), page->get<std::string>(),
                                id->get<std::uint64_t>()});
}

}  // namespace quorvane::shell
