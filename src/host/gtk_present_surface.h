// The window side of a native presenter in the product window: a GtkDrawingArea that lies
// under the window's web view (in a GtkOverlay; the web view's background is transparent),
// painting the newest image a presenter handed over.
//
// The presenter thread reads the window back from its offscreen target and calls `present`
// with the BGRA bytes (cairo's RGB24 layout). The image goes into a one-slot mailbox: a newer
// image replaces one that GTK has not painted yet. A redraw of the area is then asked of the
// GTK main loop (`invoke_on_main`); the area paints the newest image at the image's
// destination rectangle (editor mode, in physical pixels) or over the whole area (Canvas
// Output), and keeps painting it until another image or a clear comes. No member called from
// the presenter thread touches GTK.
//
// Acquisition answers success while the area is mapped (and its window not minimised),
// occluded while it is not, and lost once a device loss was reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "host/native_host_window.h"
#include "output_presenter/present_surface.h"

typedef struct _GtkWidget GtkWidget;

namespace quorvane::host {

class GtkPresentSurface final : public output_presenter::PresentSurface {
public:
  // Main thread. `area` is the window's drawing area; the surface draws on it until it is
  // destroyed. `window` is the record of the area's window.
  GtkPresentSurface(std::shared_ptr<NativeHostWindow> window, GtkWidget* area);
  ~GtkPresentSurface() override;
  GtkPresentSurface(const GtkPresentSurface&) = delete;
  GtkPresentSurface& operator=(const GtkPresentSurface&) = delete;

  std::string label() const override;
  bool is_live() const override;
  std::pair<std::uint32_t, std::uint32_t> client_size() const override;
  output_presenter::SurfaceCapabilities capabilities() const override;
  output_presenter::SurfaceAcquisition acquire() override;
  // An image whose stride is not a multiple of 4, below 4 bytes a pixel, or whose bytes are
  // fewer than stride x height is dropped, and so is every image once the window is gone.
  void present(output_presenter::PresentedImage image) override;
  void clear() override;

  // The GPU device the presenter draws with was lost: acquisition answers lost from now on.
  void mark_device_lost() override;

  const NativeHostWindow& window() const { return *window_; }

  // What happened to the images handed over (any thread).
  struct Counts {
    std::uint64_t presented = 0;  // accepted into the slot
    std::uint64_t replaced = 0;   // replaced in the slot before GTK painted them
    std::uint64_t painted = 0;    // taken out of the slot by a paint
    std::uint64_t dropped = 0;    // refused: malformed, or the window is gone
  };
  Counts counts() const;

  struct State;

private:
  std::shared_ptr<NativeHostWindow> window_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::host
