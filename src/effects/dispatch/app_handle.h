// `AppHandle`: what an effect may ask of the application while it renders. Today that is one
// thing: sending an event with its JSON payload text to every web view (the text effect's
// bounds, for example). The render commands build one around their event sender and lend it
// to the walk for the duration of a render; effects receive it through their request and
// never keep it.
//
// Sending is fire-and-forget: a handle without a sender does nothing, and a sender that
// throws is ignored, so the front end can never stop a render.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

namespace quorvane::effects {

class AppHandle {
public:
  using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

  AppHandle() = default;
  explicit AppHandle(EventSink sink) : sink_(std::move(sink)) {}

  // Sends one event to every web view.
  void send(std::string_view event, std::string_view payload_json) const {
    if (!sink_) return;
    try {
      sink_(event, payload_json);
    } catch (...) {
      // Dropped: the render goes on whether or not the front end heard.
    }
  }

private:
  EventSink sink_;
};

}  // namespace quorvane::effects
