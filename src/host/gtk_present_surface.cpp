/*
 * Carries images from a presenter thread to a GTK drawing area through a State that both sides
 * share. `present` and `clear` change the pending slot under the mutex and ask the main loop for a
 * redraw; `on_draw` then moves the slot's image into `shown` and paints it. Signal handlers keep
 * the mapped and iconified flags, which `acquire` reads without a lock. Handlers and queued
 * redraws own references to State, so they can still run after the surface object is gone.
 */
#include "host/gtk_present_surface.h"

#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "host/gtk_main_call.h"

namespace quorvane::host {

namespace op = output_presenter;

struct GtkPresentSurface::State {
  GMainContext* context = nullptr;
  std::atomic<bool> mapped{false};
  std::atomic<bool> iconified{false};
  std::atomic<bool> lost{false};

  mutable std::mutex mutex;  // guards the four below
  std::optional<op::PresentedImage> pending;
  bool clear_pending = false;
  bool redraw_scheduled = false;
  Counts counts;

  // Main thread only.
  GtkWidget* area = nullptr;
  std::optional<op::PresentedImage> shown;
};

namespace {

using State = GtkPresentSurface::State;

State& state_of(gpointer data) {
  return **static_cast<std::shared_ptr<State>*>(data);
}

// GTK carries this heap copy of the shared_ptr as its untyped data pointer. Pair each one with
// exactly one `release`: none leaks State, two free the copy twice.
gpointer hold(const std::shared_ptr<State>& state) {
  return new std::shared_ptr<State>(state);
}

void release(gpointer data, GClosure* = nullptr) {
  delete static_cast<std::shared_ptr<State>*>(data);
}

// An image the surface is done with: its bytes go back to the presenter's pool.
void retire(std::optional<op::PresentedImage>& image) {
  if (image) op::give_back_image_bytes(*image);
  image.reset();
}

// cairo's limit on each side of an image surface.
constexpr std::uint32_t largest_side = 32767;

// The order of the tests matters: width > 0 and stride / 4 >= width rule out a zero stride before
// the division by it. For 100 x 50 pixels at stride 400, 19999 bytes hold 49 whole rows and fail,
// while 20000 hold 50 and pass.
bool well_formed(const op::PresentedImage& image) {
  return image.width > 0 && image.height > 0 && image.width <= largest_side &&
         image.height <= largest_side && image.stride % 4 == 0 && image.stride / 4 >= image.width &&
         image.bytes.size() / image.stride >= image.height;
}

// Paints `image` over the area (no destination) or at its destination, both in physical
// pixels, scaled when its size differs from the rectangle's.
void paint(GtkWidget* area, cairo_t* cr, const op::PresentedImage& image) {
  const int scale = std::max(gtk_widget_get_scale_factor(area), 1);
  double x = 0, y = 0;
  double width = static_cast<double>(gtk_widget_get_allocated_width(area)) * scale;
  double height = static_cast<double>(gtk_widget_get_allocated_height(area)) * scale;
  if (image.destination) {
    x = image.destination->x;
    y = image.destination->y;
    width = image.destination->width;
    height = image.destination->height;
  }
  if (width <= 0 || height <= 0) return;
  // The surface borrows the image's bytes without copying them, so they must stay in place until
  // the painting below is done.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(image.bytes.data()), CAIRO_FORMAT_RGB24,
      static_cast<int>(image.width), static_cast<int>(image.height),
      static_cast<int>(image.stride));
  cairo_save(cr);
  // The context arrives in logical pixels; from here one unit is a physical pixel. At scale 2 an
  // 800 x 600 area gives a 1600 x 1200 rectangle, so an 800 x 600 image is doubled.
  cairo_scale(cr, 1.0 / scale, 1.0 / scale);
  cairo_rectangle(cr, x, y, width, height);
  // The padded source used for scaling has no outer edge, so without the clip it would cover
  // everything.
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  const bool scaled = width != image.width || height != image.height;
  if (scaled) cairo_scale(cr, width / image.width, height / image.height);
  cairo_set_source_surface(cr, surface, 0, 0);
  if (scaled) {
    // The edge pixels reach the rectangle's edges instead of fading out.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
}

gboolean on_draw(GtkWidget* area, cairo_t* cr, gpointer data) {
  State& s = state_of(data);
  {
    std::lock_guard lock(s.mutex);
    // Clearing before the slot is taken lets an image presented after the clear survive; `clear`
    // has already emptied the slot of older ones.
    if (s.clear_pending) retire(s.shown);
    s.clear_pending = false;
    if (s.pending) {
      retire(s.shown);
      s.shown = std::move(s.pending);
      // A moved-from optional still counts as full, so without this the next draw would take a
      // hollow image.
      s.pending.reset();
      ++s.counts.painted;
    }
  }
  // Only the main thread uses `shown`, so painting needs no lock and does not hold up `present`.
  if (s.shown) paint(area, cr, *s.shown);
  return FALSE;
}

void on_map(GtkWidget*, gpointer data) {
  state_of(data).mapped = true;
}
void on_unmap(GtkWidget*, gpointer data) {
  state_of(data).mapped = false;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  state_of(data).iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void on_area_destroy(GtkWidget*, gpointer data) {
  State& s = state_of(data);
  s.area = nullptr;
  s.mapped = false;
  s.shown.reset();
  std::lock_guard lock(s.mutex);
  s.pending.reset();
}

// Asks the main loop for one redraw of the area; a redraw already asked for serves.
void schedule_redraw(const std::shared_ptr<State>& state) {
  {
    std::lock_guard lock(state->mutex);
    if (state->redraw_scheduled) return;
    state->redraw_scheduled = true;
  }
  invoke_on_main(
      state->context,
      [](gpointer data) -> gboolean {
        State& s = state_of(data);
        {
          std::lock_guard lock(s.mutex);
          // Cleared before the draw happens, so an image arriving from now on can ask again; left
          // set, it would block later requests.
          s.redraw_scheduled = false;
        }
        if (s.area != nullptr) gtk_widget_queue_draw(s.area);
        return G_SOURCE_REMOVE;
      },
      hold(state), [](gpointer data) { release(data); });
}

}  // namespace

GtkPresentSurface::GtkPresentSurface(std::shared_ptr<NativeHostWindow> window, GtkWidget* area)
    : window_(std::move(window)), state_(std::make_shared<State>()) {
  state_->context = g_main_context_default();
  state_->area = area;
  // The map signal reports changes only, so an area that is already mapped has to be recorded
  // here.
  state_->mapped = gtk_widget_get_mapped(area);
  g_signal_connect_data(area, "draw", G_CALLBACK(on_draw), hold(state_), release, GConnectFlags{});
  g_signal_connect_data(area, "map", G_CALLBACK(on_map), hold(state_), release, GConnectFlags{});
  g_signal_connect_data(area, "unmap", G_CALLBACK(on_unmap), hold(state_), release,
                        GConnectFlags{});
  g_signal_connect_data(area, "destroy", G_CALLBACK(on_area_destroy), hold(state_), release,
                        GConnectFlags{});
  GtkWidget* top = gtk_widget_get_toplevel(area);
  if (top != area && GTK_IS_WINDOW(top)) {
    g_signal_connect_data(top, "window-state-event", G_CALLBACK(on_window_state), hold(state_),
                          release, GConnectFlags{});
  }
}

GtkPresentSurface::~GtkPresentSurface() = default;

std::string GtkPresentSurface::label() const {
  return window_->label();
}

bool GtkPresentSurface::is_live() const {
  return window_->is_live();
}

std::pair<std::uint32_t, std::uint32_t> GtkPresentSurface::client_size() const {
  if (!window_->is_live()) return {1, 1};
  const NativeClientSize size = window_->client_size();
  return {size.width, size.height};
}

op::SurfaceCapabilities GtkPresentSurface::capabilities() const {
  return {{op::SurfaceFormat::bgra8_unorm, op::SurfaceFormat::rgba8_unorm},
          {op::SurfacePresentMode::mailbox},
          {op::SurfaceAlphaMode::opaque}};
}

op::SurfaceAcquisition GtkPresentSurface::acquire() {
  // Tested first, so a lost device outranks occlusion; nothing sets the flag back to false.
  if (state_->lost) return op::SurfaceAcquisition::lost;
  if (!window_->is_live() || !state_->mapped || state_->iconified) {
    return op::SurfaceAcquisition::occluded;
  }
  return op::SurfaceAcquisition::success;
}

void GtkPresentSurface::present(op::PresentedImage image) {
  {
    std::lock_guard lock(state_->mutex);
    if (!well_formed(image) || !window_->is_live()) {
      ++state_->counts.dropped;
      return;
    }
    // Counted before the slot is emptied: three presents ahead of one paint give presented 3,
    // replaced 2, painted 1.
    if (state_->pending) ++state_->counts.replaced;
    retire(state_->pending);
    state_->pending = std::move(image);
    ++state_->counts.presented;
  }
  schedule_redraw(state_);
}

void GtkPresentSurface::clear() {
  {
    std::lock_guard lock(state_->mutex);
    retire(state_->pending);
    // `shown` belongs to the main thread, so this leaves a flag for `on_draw` instead of retiring
    // the image here.
    state_->clear_pending = true;
  }
  schedule_redraw(state_);
}

void GtkPresentSurface::mark_device_lost() {
  state_->lost = true;
}

GtkPresentSurface::Counts GtkPresentSurface::counts() const {
  std::lock_guard lock(state_->mutex);
  return state_->counts;
}

}  // namespace quorvane::host
