/*
 * Settles the waits for a page to become ready and for a telemetry flush to finish. Arming stores
 * a waiter under a fresh generation; an acknowledgement or a failure then answers it once and
 * removes it from its slot. Identity checks run under the main lock, and the readiness or flush
 * lock is taken inside it, so new code must keep that order. The install functions at the end hand
 * the shared record to the shell, whose callbacks lead back here.
 */
#include "realtime_output/lifecycle_acks.h"

#include <utility>

#include <fmt/format.h>

namespace quorvane::realtime_output {
namespace {

// Sends `result`; whether the receiver was still listening.
bool send_reply(OneShotReply& reply, const std::weak_ptr<void>& listener, ReplyResult result) {
  // The token is locked before the reply is set: a woken receiver may drop its token at once,
  // which would then look like nobody had listened. A reply can be set only once, so callers clear
  // the slot or move the holder out of it.
  const auto listening = listener.lock();
  reply.set_value(std::move(result));
  return listening != nullptr;
}

ReplyResult refused(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

ReplyReceiver listen_to(OneShotReply& reply, std::weak_ptr<void>& listener) {
  // The token's value is meaningless; only its ownership counts, since `listener` is weak and
  // expires with the receiver.
  ReplyReceiver receiver{reply.get_future(), std::make_shared<char>(0)};
  listener = receiver.listening;
  return receiver;
}

ReplyReceiver arm_readiness_waiter(RealtimeOutputState& state, RealtimeOutputCore& core) {
  auto slot = state.lock_readiness();
  if (slot->waiter) {
    send_reply(slot->waiter->reply, slot->waiter->listener,
               refused(kReadinessGenerationChangedText));
    slot->waiter.reset();
  }
  // The activation counter advances under the readiness lock held here.
  slot->readiness_counter = next_generation(slot->readiness_counter);
  // One number serves as counter, activation and readiness generation, so a counter going from 4
  // to 5 makes all three 5 and acknowledgements naming 4 stop matching.
  const uint64_t generation = slot->readiness_counter;
  core.activation_generation = generation;
  core.readiness_generation = generation;
  ReadinessWaiter waiter{generation, {}, {}};
  // The future is taken before the waiter moves into the slot; it stays tied to the reply through
  // that move.
  ReplyReceiver receiver = listen_to(waiter.reply, waiter.listener);
  slot->waiter = std::move(waiter);
  return receiver;
}

void fail_realtime_output_readiness(RealtimeOutputState& state, uint64_t generation,
                                    std::string_view text) {
  auto core = state.lock_main();
  if (core->readiness_generation != generation) return;
  core->ready = false;
  auto slot = state.lock_readiness();
  // The waiter is checked separately from the record, so one armed for another generation keeps
  // waiting.
  if (slot->waiter && slot->waiter->generation == generation) {
    send_reply(slot->waiter->reply, slot->waiter->listener, refused(text));
    slot->waiter.reset();
  }
}

void fail_presentation_flush(RealtimeOutputState& state, std::string_view text) {
  auto flush = state.lock_flush();
  if (!flush->has_value()) return;
  send_reply((*flush)->reply, (*flush)->listener, refused(text));
  flush->reset();
}

std::string canvas_output_window_refused(std::string_view label) {
  return fmt::format("window {} is not allowed to use this canvas output command", label);
}

std::expected<bool, std::string> acknowledge_realtime_output_readiness(
    RealtimeOutputState& state, const shell::RealtimeOutputReadiness& ack) {
  if (ack.window_label != kCanvasOutputWindow) {
    return std::unexpected(canvas_output_window_refused(ack.window_label));
  }
  // Someone must be able to show the activation: either the page paints by itself or a native
  // presenter serves this generation.
  if (!state.page_presents.load() && !native_presenter_for(state, ack.activation_generation)) {
    return false;
  }
  auto core = state.lock_main();
  const bool matches = core->open && core->activation_generation == ack.activation_generation &&
                       core->readiness_generation == ack.readiness_generation &&
                       core->document_generation == ack.document_generation &&
                       core->transport_nonce == ack.transport_nonce;
  if (!matches) return false;
  // A repeated acknowledgement succeeds here without touching the waiter slot.
  if (core->ready) return true;
  auto slot = state.lock_readiness();
  if (!slot->waiter) {
    core->ready = true;
    return true;
  }
  if (slot->waiter->generation != ack.readiness_generation) return false;
  ReadinessWaiter waiter = std::move(*slot->waiter);
  slot->waiter.reset();
  // An empty result means success. `ready` is set only after a live listener got it, so an
  // activation whose command gave up is not marked ready here.
  if (!send_reply(waiter.reply, waiter.listener, {})) return false;
  core->ready = true;
  return true;
}

std::expected<bool, std::string> acknowledge_realtime_output_presentation_flush(
    RealtimeOutputState& state, const shell::RealtimeOutputFlushResult& ack) {
  if (ack.window_label != kCanvasOutputWindow) {
    return std::unexpected(canvas_output_window_refused(ack.window_label));
  }
  ReplyResult reply;
  // A success leaves `reply` at its default, the success value. A failure without text gets the
  // fixed one.
  if (!ack.success) {
    reply = refused(first_characters(ack.error.value_or(std::string(kFlushFailedText)),
                                     kFlushErrorMaxCharacters));
  }
  auto core = state.lock_main();
  if (!core->open || !core->ready || core->telemetry.presentation_session != ack.session) return false;
  auto flush = state.lock_flush();
  // Request and session must both match; a late answer to an earlier request leaves the pending
  // flush in place for its own answer.
  if (!flush->has_value() || (*flush)->request_id != ack.request_id ||
      (*flush)->session != ack.session) {
    return false;
  }
  PendingFlush pending = std::move(**flush);
  flush->reset();
  return send_reply(pending.reply, pending.listener, std::move(reply));
}

std::string first_characters(std::string_view text, std::size_t max_characters) {
  // A character starts at every byte that is not a continuation byte (10xxxxxx).
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    // With a limit of 1, "é!" (bytes C3 A9 21) counts é at index 0, skips A9 and stops at index 2,
    // so both bytes of é are kept.
    if (characters == max_characters) return std::string(text.substr(0, i));
    ++characters;
  }
  return std::string(text);
}

std::shared_ptr<RealtimeOutputState> managed_realtime_output_state() {
  static const auto state = std::make_shared<RealtimeOutputState>();
  return state;
}

void install_realtime_output_state(shell::StartupConfig& config,
                                   std::shared_ptr<RealtimeOutputState> state) {
  config.states[kRealtimeOutputStateSlot] = [state = std::move(state)](shell::Builder& builder) {
    builder.manage(state);
  };
}

void install_realtime_output_acknowledgements(shell::InlineServices& services,
                                              std::shared_ptr<RealtimeOutputState> state) {
  // Each callback holds its own share of the record, which therefore lives as long as the services
  // keep the callback.
  services.record_realtime_output_readiness = [state](const shell::RealtimeOutputReadiness& ack) {
    return acknowledge_realtime_output_readiness(*state, ack);
  };
  services.record_realtime_output_flush_result =
      [state](const shell::RealtimeOutputFlushResult& ack) {
        return acknowledge_realtime_output_presentation_flush(*state, ack);
      };
}

}  // namespace quorvane::realtime_output
