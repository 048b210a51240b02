// `AppHandle`: what an effect may ask of the application while it renders: sending an event
// with its JSON payload text to every web view (the text effect's bounds, for example), and
// the decoded image of an imported asset (the uploaded map of texture displacement), and the
// colour space of the canvas the render is for (the one assets are decoded into). The
// render commands build one around their event sender and the managed asset store and lend
// it to the walk for the duration of a render; effects receive it through their request and
// never keep it.
//
// Sending is fire-and-forget: a handle without a sender does nothing, and a sender that
// throws is ignored, so the front end can never stop a render. A handle without an image
// lookup finds no asset.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "image/image_state.h"

namespace quorvane::effects {

class AppHandle {
public:
  using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;
  // The decoded RGBA8 image of an asset id, or null when the store has none for it.
  using ImageLookup =
      std::function<std::shared_ptr<const image::RgbaFrame>(std::string_view asset_id)>;

  AppHandle() = default;
  explicit AppHandle(EventSink sink, ImageLookup images = {})
      : sink_(std::move(sink)), images_(std::move(images)) {}

  // The decoded image of `asset_id`, or null (no lookup, no such asset, or a lookup that
  // threw: an effect never fails for want of an asset).
  std::shared_ptr<const image::RgbaFrame> decoded_asset_image(std::string_view asset_id) const {
    if (!images_) return nullptr;
    try {
      return images_(asset_id);
    } catch (...) {
      return nullptr;
    }
  }

  // The canvas colour space of the render, when the render command set one.
  std::optional<image::ColorSpace> canvas_color_space() const { return canvas_color_space_; }
  void set_canvas_color_space(std::optional<image::ColorSpace> c) { canvas_color_space_ = c; }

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
  ImageLookup images_;
  std::optional<image::ColorSpace> canvas_color_space_;
};

}  // namespace quorvane::effects
