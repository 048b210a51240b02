/*
 * Captures monitors and windows of an X11 display as RGBA8 pixels. connect opens the connection
 * and stores in Impl the atoms and the Composite support that later calls depend on. The list
 * calls produce the rectangles and handles to grab. grab_screen reads the root window through
 * Impl::image, while grab_window sends its own batch of requests and reads the window's pixmap if
 * it is redirected, else what the screen shows. Both finish in Impl::convert, which deals with the
 * server's pixel layout. The set of redirected windows lasts between grabs, so a later grab of the
 * same window skips that request.
 */
#include "platform/x11_capture.h"

#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace quorvane::platform {
namespace {

// xcb allocates replies with malloc, so they must be released with free and not delete.
template <class T>
struct FreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

constexpr uint32_t kIconicState = 3;  // WM_STATE's IconicState
constexpr uint8_t kBadWindow = 3;
constexpr uint8_t kBadMatch = 8;
constexpr uint8_t kBadDrawable = 9;
constexpr uint8_t kBadAccess = 10;

// The names of the core protocol's errors, by code.
constexpr std::array<std::string_view, 18> kCoreErrorNames{
    "Success",        "BadRequest", "BadValue", "BadWindow", "BadPixmap",   "BadAtom",
    "BadCursor",      "BadFont",    "BadMatch", "BadDrawable", "BadAccess", "BadAlloc",
    "BadColor",       "BadGC",      "BadIDChoice", "BadName", "BadLength",  "BadImplementation"};

// The order must match kAtomNames: connect interns the names by position and stores each atom at
// the same index. An entry added to one list alone would shift the meaning of those after it.
enum AtomIndex : std::size_t {
  kNetWmName,
  kUtf8String,
  kNetWmPid,
  kWmState,
  kNetWmState,
  kNetWmStateHidden,
  kNetClientList,
  kGtkFrameExtents,
  kAtomCount
};
constexpr std::array<std::string_view, kAtomCount> kAtomNames{
    "_NET_WM_NAME",         "UTF8_STRING",      "_NET_WM_PID",        "WM_STATE", "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN", "_NET_CLIENT_LIST", "_GTK_FRAME_EXTENTS"};

// A Latin-1 byte is its own code point, so one from 0x80 up becomes exactly two UTF-8 bytes: 0xE9
// gives 0xC3 0xA9.
std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Bits of a channel mask, for scaling a channel to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  // A mask of 0xF800 gives shift 11 and max 31. A zero mask returns early with max 0, because its
  // count of trailing zeros is 32 and a 32-bit value must not be shifted that far; read then
  // yields 0.
  explicit Channel(uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  uint8_t read(uint32_t pixel) const {
    if (max == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    // Adding max / 2 rounds to the nearest value: a 5-bit 16 becomes (16 * 255 + 15) / 31 = 132,
    // and the full 31 becomes 255.
    return max == 255 ? static_cast<uint8_t>(v) : static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
};

// BGRX (or BGRA) pixels become RGBA in place: red and blue swap, alpha is kept or set to 255.
void bgrx_to_rgba_in_place(uint8_t* p, std::size_t pixels, bool keep_alpha) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint32_t alpha_mask = keep_alpha ? 0xff000000u : 0u;
    const uint32_t alpha_set = keep_alpha ? 0u : 0xff000000u;
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      // Read as a little-endian word, the pixel is 0xAARRGGBB. Bytes 10 20 30 00 load as
      // 0x00302010; green stays, the outer colours trade places and alpha is filled, giving
      // 0xFF102030, which is stored as 30 20 10 FF.
      v = (v & (0x0000ff00u | alpha_mask)) | alpha_set | ((v & 0xffu) << 16) | ((v >> 16) & 0xffu);
      std::memcpy(p, &v, 4);
    }
  } else {
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
      std::swap(p[0], p[2]);
      if (!keep_alpha) p[3] = 255;
    }
  }
}

// Calls fn(first_row, last_row) over [0, rows), in runs of about 16384 pixels spread over
// the data-parallel pool; an image of one run stays on the calling thread.
template <class Fn>
void for_row_runs(uint32_t rows, uint32_t width, Fn&& fn) {
  // At a width of 1920 a run is 8 rows. The inner max avoids a division by zero, and the outer one
  // keeps a run at one row or more when an image is wider than 16384.
  const std::size_t per_run = std::max<std::size_t>(1, 16384 / std::max<uint32_t>(width, 1));
  if (rows <= per_run) {
    fn(std::size_t{0}, std::size_t{rows});
    return;
  }
  // Returns only when all runs are done, so fn may refer to the caller's locals. Runs can overlap
  // in time, so fn must write only to the rows it was given.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, rows, per_run),
      [&](const tbb::blocked_range<std::size_t>& r) { fn(r.begin(), r.end()); },
      tbb::simple_partitioner());
}

}  // namespace

struct X11Capture::Impl {
  xcb_connection_t* conn = nullptr;
  const xcb_setup_t* setup = nullptr;
  xcb_screen_t* screen = nullptr;
  std::array<xcb_atom_t, kAtomCount> atoms{};
  bool composite = false;                        // the server offers Composite 0.2 or later
  std::unordered_set<xcb_window_t> redirected;  // windows this connection redirected

  ~Impl() {
    // A connection that failed to open is still an object that has to be disconnected, so this
    // also serves connect's error returns. Closing it ends the redirections made through it.
    if (conn) xcb_disconnect(conn);
  }

  std::string lost() const { return "The X11 display connection was lost."; }

  Reply<xcb_get_property_reply_t> property(xcb_window_t w, xcb_atom_t atom, uint32_t words) {
    if (atom == XCB_ATOM_NONE) return nullptr;
    // The length is counted in 32-bit units, so 1024 words allow up to 4096 bytes and a longer
    // value is cut. A window without the property still gets a reply, with type None and format 0,
    // which both readers below turn into an empty result; a null reply means the request failed.
    auto cookie = xcb_get_property(conn, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, words);
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(conn, cookie, nullptr));
  }

  static std::string_view property_bytes(const xcb_get_property_reply_t* r) {
    if (r == nullptr || r->format != 8) return {};
    // The view points into the reply, so the reply has to outlive it.
    return {static_cast<const char*>(xcb_get_property_value(r)),
            static_cast<std::size_t>(xcb_get_property_value_length(r))};
  }

  static std::vector<uint32_t> property_words(const xcb_get_property_reply_t* r) {
    if (r == nullptr || r->format != 32) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    // The words are copied out, so callers may pass a temporary reply. The length is in bytes,
    // hence the division by 4.
    return {v, v + xcb_get_property_value_length(r) / 4};
  }

  bool has_wm_state(xcb_window_t w) {
    auto r = property(w, atoms[kWmState], 2);
    // Only the presence of the property counts here, not its value.
    return r && r->type != XCB_ATOM_NONE;
  }

  // The client window of a top-level window: itself when it carries WM_STATE, else the
  // first descendant within two levels that does (reparenting window managers nest them),
  // else itself.
  xcb_window_t client_of(xcb_window_t top) {
    if (has_wm_state(top)) return top;
    if (xcb_window_t c = descendant_with_wm_state(top, 2); c != 0) return c;
    return top;
  }

  xcb_window_t descendant_with_wm_state(xcb_window_t w, int depth) {
    // The search is depth first: a child's own subtree is searched before its next sibling. With
    // depth 2 the children and grandchildren are looked at and the call for the level below stops
    // here. Zero stands for nothing found and for a tree that could not be read.
    if (depth == 0) return 0;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, xcb_query_tree(conn, w), nullptr));
    if (!tree) return 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < n; ++i) {
      if (has_wm_state(kids[i])) return kids[i];
      if (xcb_window_t c = descendant_with_wm_state(kids[i], depth - 1); c != 0) return c;
    }
    return 0;
  }

  bool viewable_output_window(xcb_window_t w) {
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(
        conn, xcb_get_window_attributes(conn, w), nullptr));
    // A window that has gone gives no reply and counts as not viewable. Override-redirect windows,
    // such as menus and tooltips, bypass the window manager, and input-only windows have no
    // pixels.
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect &&
           a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
  }

  CaptureWindow describe_window(xcb_window_t w) {
    CaptureWindow out;
    out.handle = w;
    // The UTF-8 title is preferred, and its type is checked because a client may store the
    // property under another one. An empty or unusable value falls through to WM_NAME.
    if (auto r = property(w, atoms[kNetWmName], 1024); r && r->type == atoms[kUtf8String]) {
      out.title = std::string(property_bytes(r.get()));
    }
    if (out.title.empty()) {
      if (auto r = property(w, XCB_ATOM_WM_NAME, 1024)) {
        const std::string_view bytes = property_bytes(r.get());
        // The STRING type is defined as Latin-1 and is converted; bytes of another type are passed
        // on as they are.
        out.title = r->type == XCB_ATOM_STRING ? latin1_to_utf8(bytes) : std::string(bytes);
      }
    }
    if (auto r = property(w, XCB_ATOM_WM_CLASS, 256)) {
      // Two texts, each ended by NUL: the instance name, then the class.
      const std::string_view bytes = property_bytes(r.get());
      const std::size_t nul = bytes.find('\0');
      const std::string_view instance = bytes.substr(0, nul);
      std::string_view klass =
          nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1);
      // The value "editor\0Editor\0" yields "Editor". Without a NUL the whole text is the
      // instance, the class stays empty and the instance is used.
      klass = klass.substr(0, klass.find('\0'));
      out.application = latin1_to_utf8(klass.empty() ? instance : klass);
    }
    if (auto words = property_words(property(w, atoms[kNetWmPid], 1).get()); !words.empty()) {
      out.pid = words[0];
    }
    out.minimized = minimized(w);
    return out;
  }

  // The pixels of an area of `drawable` as RGBA8.
  std::expected<CapturedImage, std::string> image(xcb_drawable_t drawable, int16_t x, int16_t y,
                                                  uint16_t width, uint16_t height,
                                                  xcb_visualid_t visual) {
    if (width == 0 || height == 0) {
      return std::unexpected(std::string("The captured area is empty."));
    }
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
        conn,
        xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, width, height, ~0u),
        &error));
    // A null reply has several causes, and the order of the tests separates them. A broken
    // connection comes first because it may leave no error at all, in which case the code is 0 and
    // the last message would mislead.
    if (!r) {
      const uint8_t code = error ? error->error_code : 0;
      std::free(error);
      if (xcb_connection_has_error(conn)) return std::unexpected(lost());
      if (code == kBadWindow || code == kBadDrawable) {
        return std::unexpected(std::string("The captured window was closed."));
      }
      if (code == kBadMatch) {
        return std::unexpected(std::string("The captured window is not visible."));
      }
      return std::unexpected("The X11 server refused the image (error " + std::to_string(code) +
                             ").");
    }
    return convert(r.get(), width, height, visual, false);
  }

  // The pixels of a get-image reply of `width` x `height` as RGBA8; `read_alpha` takes the
  // alpha from the bits outside the colour masks of a 32-bit depth (else alpha is 255).
  // The reply's bytes may be rewritten in place.
  std::expected<CapturedImage, std::string> convert(xcb_get_image_reply_t* r,
                                                    uint16_t width, uint16_t height,
                                                    xcb_visualid_t visual, bool read_alpha) {
    // The server names a visual for a window but none for a pixmap, so the caller's visual counts
    // only in the second case.
    if (r->visual != XCB_NONE) visual = r->visual;
    const xcb_visualtype_t* vt = visual_type(visual);
    uint32_t bpp = 0, pad = 0;
    // Depth is not the storage size: a depth of 24 is often stored in 32 bits. The server's format
    // list gives the real size and the row padding for the depth.
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
      if (it.data->depth == r->depth) {
        bpp = it.data->bits_per_pixel;
        pad = it.data->scanline_pad;
      }
    }
    if (vt == nullptr || (bpp != 16 && bpp != 24 && bpp != 32) || pad == 0) {
      return std::unexpected("Unsupported X11 pixel format (depth " + std::to_string(r->depth) +
                             ", " + std::to_string(bpp) + " bits per pixel).");
    }
    // Rows are rounded up to the pad. Three pixels of 24 bits with a pad of 32 take (72 + 31) / 32
    // * 32 / 8 = 12 bytes, of which 9 hold pixels.
    const std::size_t stride = (std::size_t{width} * bpp + pad - 1) / pad * pad / 8;
    uint8_t* data = xcb_get_image_data(r);
    // This must come before the loops, which address every row up to stride * height.
    if (static_cast<std::size_t>(xcb_get_image_data_length(r)) < stride * height) {
      return std::unexpected(std::string("The X11 server sent a short image."));
    }
    const bool msb = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    // At depth 24 the fourth byte is padding with no set meaning, so alpha is read only when the
    // depth itself covers all 32 bits.
    const bool with_alpha = read_alpha && r->depth == 32 && bpp == 32;
    if (bpp == 32 && !msb && vt->red_mask == 0xff0000 && vt->green_mask == 0xff00 &&
        vt->blue_mask == 0xff) {
      // The common layout, BGRX (or BGRA) in memory: converted in place in one pass over the
      // pool, then handed over in one copy (rows are already unpadded at 32 bits a pixel).
      for_row_runs(height, width, [&](std::size_t first, std::size_t last) {
        for (std::size_t row = first; row < last; ++row) {
          bgrx_to_rgba_in_place(data + row * stride, width, with_alpha);
        }
      });
      const std::size_t row_bytes = std::size_t{width} * 4;
      if (stride == row_bytes) {
        return CapturedImage{width, height,
                             std::vector<uint8_t>(data, data + row_bytes * height)};
      }
      CapturedImage out{width, height, std::vector<uint8_t>(row_bytes * height)};
      for (uint32_t row = 0; row < height; ++row) {
        std::memcpy(out.rgba.data() + row * row_bytes, data + row * stride, row_bytes);
      }
      return out;
    }
    CapturedImage out{width, height, std::vector<uint8_t>(std::size_t{width} * height * 4)};
    const Channel red(vt->red_mask), green(vt->green_mask), blue(vt->blue_mask);
    // Alpha is whatever the colour masks leave over: 0xFF0000, 0xFF00 and 0xFF leave 0xFF000000. A
    // zero mask stands for no alpha.
    const Channel alpha(with_alpha ? ~(vt->red_mask | vt->green_mask | vt->blue_mask) : 0);
    const std::size_t bytes = bpp / 8;
    for (uint32_t row = 0; row < height; ++row) {
      const uint8_t* src = data + row * stride;
      uint8_t* dst = out.rgba.data() + std::size_t{row} * width * 4;
      for (uint32_t col = 0; col < width; ++col, src += bytes, dst += 4) {
        uint32_t v = 0;
        for (std::size_t b = 0; b < bytes; ++b) {
          // Builds the pixel from its most significant byte down: that is the first byte in memory
          // for an MSB-first server and the last one otherwise. The 16-bit LSB-first bytes 34 12
          // become 0x1234, which the channel masks can then be applied to.
          v |= uint32_t{src[msb ? b : bytes - 1 - b]} << (8 * (bytes - 1 - b));
        }
        dst[0] = red.read(v);
        dst[1] = green.read(v);
        dst[2] = blue.read(v);
        dst[3] = with_alpha ? alpha.read(v) : 255;
      }
    }
    return out;
  }

  // "X11 error NAME (CODE)" for a protocol error; the lost-connection text once the
  // connection broke.
  std::string x_error(const xcb_generic_error_t* error) const {
    // Accepts null, as a reply can be missing without an error, and leaves the error to the caller
    // to free. Code 8 gives "X11 error BadMatch (8)"; codes past the table, such as those of
    // extensions, are named "Unknown".
    if (xcb_connection_has_error(conn)) return lost();
    const uint8_t code = error != nullptr ? error->error_code : 0;
    const std::string_view name = code < kCoreErrorNames.size() ? kCoreErrorNames[code] : "Unknown";
    return "X11 error " + std::string(name) + " (" + std::to_string(code) + ")";
  }

  // Minimised: WM_STATE Iconic or _NET_WM_STATE_HIDDEN.
  bool minimized(xcb_window_t w) {
    // grab_window makes the same two tests on replies it requested in its batch, so a change to
    // what counts as minimised has to be made in both places.
    if (auto words = property_words(property(w, atoms[kWmState], 2).get());
        !words.empty() && words[0] == kIconicState) {
      return true;
    }
    for (uint32_t a : property_words(property(w, atoms[kNetWmState], 64).get())) {
      if (a == atoms[kNetWmStateHidden]) return true;
    }
    return false;
  }

  const xcb_visualtype_t* visual_type(xcb_visualid_t id) const {
    // All depths of the screen are searched, because a window with alpha usually has a visual of
    // another depth than the root's. If the id is unknown the result is null, which convert
    // reports as an unsupported format.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id == id) return v.data;
      }
    }
    return nullptr;
  }
};

X11Capture::X11Capture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Capture::~X11Capture() = default;

std::expected<std::unique_ptr<X11Capture>, std::string> X11Capture::connect() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return std::unexpected(std::string(
        "Screen and window capture needs an X11 display, and DISPLAY is not set (a Wayland "
        "session needs XWayland)."));
  }
  auto impl = std::make_unique<Impl>();
  int screen_number = 0;
  // The null name makes xcb read DISPLAY itself, including the screen number in it. The result is
  // never null, so failure shows only through the error check.
  impl->conn = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(impl->conn)) {
    return std::unexpected("Cannot connect to the X11 display " + std::string(display) + ".");
  }
  impl->setup = xcb_get_setup(impl->conn);
  for (auto it = xcb_setup_roots_iterator(impl->setup); it.rem; xcb_screen_next(&it)) {
    // Counts down to the wanted root: for ":0.1" the number is 1, so the first root is passed over
    // and the second is taken. The pointer stays null if the roots run out first.
    if (screen_number-- == 0) {
      impl->screen = it.data;
      break;
    }
  }
  if (impl->screen == nullptr) {
    return std::unexpected("The X11 display " + std::string(display) + " has no such screen.");
  }
  // All requests are sent before the first reply is awaited, so the names cost one round trip
  // together rather than one each.
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    cookies[i] = xcb_intern_atom(impl->conn, 0, static_cast<uint16_t>(kAtomNames[i].size()),
                                 kAtomNames[i].data());
  }
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(impl->conn, cookies[i], nullptr));
    if (!r) return std::unexpected(impl->lost());
    impl->atoms[i] = r->atom;
  }
  if (const xcb_query_extension_reply_t* ext =
          xcb_get_extension_data(impl->conn, &xcb_composite_id);
      ext != nullptr && ext->present) {
    // The version is negotiated before other Composite requests are made. Version 0.2 is the least
    // that can name a window's pixmap, which grab_window relies on; below it, grabs read only what
    // is on the screen.
    Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
        impl->conn, xcb_composite_query_version(impl->conn, 0, 4), nullptr));
    impl->composite = version && (version->major_version > 0 || version->minor_version >= 2);
  }
  return std::unique_ptr<X11Capture>(new X11Capture(std::move(impl)));
}

std::expected<std::vector<CaptureScreen>, std::string> X11Capture::list_screens() {
  Impl& x = *impl_;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.conn, &xcb_randr_id);
  if (ext == nullptr || !ext->present) {
    return std::unexpected(std::string("The X11 display has no RandR extension."));
  }
  Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
      x.conn, xcb_randr_query_version(x.conn, 1, 5), nullptr));
  if (!version) return std::unexpected(x.lost());
  // The monitor request below exists only from RandR 1.5, so it must not be sent to an older
  // server.
  if (version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
    return std::unexpected(std::string("The X11 display's RandR has no monitors (before 1.5)."));
  }
  Reply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
      x.conn, xcb_randr_get_monitors(x.conn, x.screen->root, 1), nullptr));
  if (!monitors) return std::unexpected(x.lost());
  std::vector<CaptureScreen> out;
  uint32_t index = 0;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
       xcb_randr_monitor_info_next(&it), ++index) {
    const xcb_randr_monitor_info_t* m = it.data;
    CaptureScreen s{0, {}, m->x, m->y, m->width, m->height};
    std::string name;
    // The handle is the monitor's name atom if it has one, else its first output, else its
    // position in the list. It is settled before the display name, because the fallback name is
    // built from it.
    if (m->name != XCB_ATOM_NONE) {
      Reply<xcb_get_atom_name_reply_t> n(
          xcb_get_atom_name_reply(x.conn, xcb_get_atom_name(x.conn, m->name), nullptr));
      if (n) {
        // The name in the reply is not ended by NUL, so its length has to be passed.
        name.assign(xcb_get_atom_name_name(n.get()),
                    static_cast<std::size_t>(xcb_get_atom_name_name_length(n.get())));
      }
      s.handle = m->name;
    } else if (xcb_randr_monitor_info_outputs_length(m) > 0) {
      s.handle = xcb_randr_monitor_info_outputs(m)[0];
    } else {
      s.handle = index;
    }
    s.name = name.empty() ? "Unknown Monitor " + std::to_string(s.handle) : name;
    out.push_back(std::move(s));
  }
  return out;
}

std::expected<std::vector<CaptureWindow>, std::string> X11Capture::list_windows() {
  Impl& x = *impl_;
  std::vector<xcb_window_t> clients;
  // At most 4096 windows are read. The type test also catches a root without the property, whose
  // reply has type None, and sends it to the tree walk.
  if (auto list = x.property(x.screen->root, x.atoms[kNetClientList], 4096);
      list && list->type == XCB_ATOM_WINDOW) {
    clients = Impl::property_words(list.get());  // a window manager's own list
  } else {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x.conn, xcb_query_tree(x.conn, x.screen->root), nullptr));
    if (!tree) return std::unexpected(x.lost());
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < n; ++i) {
      // The top-level window is tested here and its client again in the loop below, since a
      // visible frame may hold a client that is not mapped.
      if (!x.viewable_output_window(kids[i])) continue;
      if (xcb_window_t c = x.client_of(kids[i]); c != 0) clients.push_back(c);
    }
  }
  std::vector<CaptureWindow> out;
  for (xcb_window_t w : clients) {
    if (!x.viewable_output_window(w)) continue;
    out.push_back(x.describe_window(w));
  }
  // Tested last because a window that closes meanwhile is merely left out or described in part,
  // whereas a lost connection makes all further replies null and would pass for a short list.
  if (xcb_connection_has_error(x.conn)) return std::unexpected(x.lost());
  return out;
}

std::expected<CapturedImage, std::string> X11Capture::grab_screen(const CaptureScreen& screen) {
  Impl& x = *impl_;
  // The monitor's rectangle, clipped to the root window.
  const int32_t x0 = std::max<int32_t>(screen.x, 0), y0 = std::max<int32_t>(screen.y, 0);
  const int32_t x1 = std::min<int32_t>(screen.x + static_cast<int32_t>(screen.width),
                                       x.screen->width_in_pixels);
  const int32_t y1 = std::min<int32_t>(screen.y + static_cast<int32_t>(screen.height),
                                       x.screen->height_in_pixels);
  // A monitor at x -100 with width 300 is cut to columns 0 to 200. One wholly outside the root
  // ends with x1 <= x0 and is stopped here, before the differences are cast to unsigned.
  if (x1 <= x0 || y1 <= y0) return std::unexpected(std::string("The captured area is empty."));
  return x.image(x.screen->root, static_cast<int16_t>(x0), static_cast<int16_t>(y0),
                 static_cast<uint16_t>(x1 - x0), static_cast<uint16_t>(y1 - y0),
                 x.screen->root_visual);
}

std::expected<CapturedImage, std::string> X11Capture::grab_window(uint32_t window) {
  Impl& x = *impl_;
  // Every query of the call goes out at once and is answered in one round trip: the
  // minimised state, the geometry, the visual, the frame extents and, when the pixels are
  // not the window's own, where it lies on the screen. While the window is minimised the
  // other answers are dropped and nothing is captured.
  const auto ask = [&](xcb_atom_t atom, uint32_t words) {
    // An atom of None sends no request, and answer turns the missing cookie into a null reply,
    // which reads as an absent property.
    return atom == XCB_ATOM_NONE
               ? std::optional<xcb_get_property_cookie_t>()
               : std::optional(xcb_get_property(x.conn, 0, window, atom,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, words));
  };
  const auto wm_state = ask(x.atoms[kWmState], 2);
  const auto net_state = ask(x.atoms[kNetWmState], 64);
  const xcb_get_geometry_cookie_t geometry = xcb_get_geometry(x.conn, window);
  const xcb_get_window_attributes_cookie_t attributes_cookie =
      xcb_get_window_attributes(x.conn, window);
  const auto extents = ask(x.atoms[kGtkFrameExtents], 4);
  // Decides which requests go out. A window not yet redirected also asks for its position, in case
  // the redirection below is refused. From here on each cookie must be read or discarded on every
  // return path, or xcb would keep its reply queued.
  const bool own_pixels = x.composite && x.redirected.contains(window);
  std::optional<xcb_translate_coordinates_cookie_t> position;
  if (!own_pixels) position = xcb_translate_coordinates(x.conn, window, x.screen->root, 0, 0);

  const auto answer = [&](const std::optional<xcb_get_property_cookie_t>& c) {
    return Reply<xcb_get_property_reply_t>(
        c ? xcb_get_property_reply(x.conn, *c, nullptr) : nullptr);
  };
  bool minimized = false;
  if (auto words = Impl::property_words(answer(wm_state).get());
      !words.empty() && words[0] == kIconicState) {
    minimized = true;
  }
  // Both state replies are read even when the first already says minimised, so neither is left
  // over.
  for (uint32_t a : Impl::property_words(answer(net_state).get())) {
    if (a == x.atoms[kNetWmStateHidden]) minimized = true;
  }
  if (minimized) {
    xcb_discard_reply(x.conn, geometry.sequence);
    xcb_discard_reply(x.conn, attributes_cookie.sequence);
    if (extents) xcb_discard_reply(x.conn, extents->sequence);
    if (position) xcb_discard_reply(x.conn, position->sequence);
    return std::unexpected(std::string(kWindowMinimized));
  }
  // Takes ownership of the error: the text is made first, then the error is freed. Null is
  // accepted.
  const auto fail = [&](xcb_generic_error_t* error) {
    std::string text = x.x_error(error);
    std::free(error);
    return std::unexpected(std::move(text));
  };
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x.conn, geometry, &error));
  // An error here is dropped on purpose of the null passed for it: without attributes the visual
  // becomes None, and convert has to rely on the reply's own.
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(x.conn, attributes_cookie, nullptr));
  // Read before the geometry is tested, so that this reply is already consumed if the call fails
  // there.
  const auto extent_words = Impl::property_words(answer(extents).get());
  if (!g) {
    if (position) xcb_discard_reply(x.conn, position->sequence);
    return fail(error);
  }
  std::free(error);
  error = nullptr;

  bool redirected = own_pixels;
  if (x.composite && !redirected) {
    // Automatic redirection gives the window its own storage while the server goes on drawing it
    // to the screen. The checked form waits for the outcome, because the window may enter the set
    // only once the server has accepted.
    error = xcb_request_check(x.conn, xcb_composite_redirect_window_checked(
                                          x.conn, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    // BadAccess: another client redirects it by hand; its content is then read as shown.
    if (error == nullptr) {
      x.redirected.insert(window);
      redirected = true;
    } else if (error->error_code != kBadAccess) {
      if (position) xcb_discard_reply(x.conn, position->sequence);
      return fail(error);
    }
    std::free(error);
    error = nullptr;
  }
  // The grabbed area in window coordinates: the whole window for its own pixels; without
  // them the server has only what shows, the window clipped to the screen.
  int32_t left = 0, top = 0, right = g->width, bottom = g->height;
  if (redirected) {
    if (position) xcb_discard_reply(x.conn, position->sequence);
  } else {
    // position holds a value here: redirected can be false only if own_pixels was, and then the
    // request was sent.
    Reply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(x.conn, *position, &error));
    if (!at) return fail(error);
    // A 400 wide window at x -50 starts at column 50. At x 1800 on a 1920 wide screen it ends at
    // column 120.
    left = std::max<int32_t>(0, -at->dst_x);
    top = std::max<int32_t>(0, -at->dst_y);
    right = std::min<int32_t>(right, x.screen->width_in_pixels - at->dst_x);
    bottom = std::min<int32_t>(bottom, x.screen->height_in_pixels - at->dst_y);
    if (right <= left || bottom <= top) return std::unexpected(std::string(kCaptureWindowFailed));
  }
  // The visible frame: the window less the invisible borders of client-side decorations
  // (_GTK_FRAME_EXTENTS: left, right, top, bottom), within the grabbed area. Only its
  // pixels are asked for.
  if (extent_words.size() == 4) {
    // Each extent is limited to the window's size while still unsigned, so a huge value cannot
    // turn negative in the cast. A width of 800 with extents of 26 on both sides leaves columns 26
    // to 774. Taking max and min with the earlier edges keeps the area inside the part that can be
    // read.
    left = std::max(left, static_cast<int32_t>(std::min<uint32_t>(extent_words[0], g->width)));
    right = std::min(right, g->width -
                                static_cast<int32_t>(std::min<uint32_t>(extent_words[1], g->width)));
    top = std::max(top, static_cast<int32_t>(std::min<uint32_t>(extent_words[2], g->height)));
    bottom = std::min(bottom, g->height - static_cast<int32_t>(
                                               std::min<uint32_t>(extent_words[3], g->height)));
  }
  // The extents may have used up the whole area, so it is tested again; the casts below need
  // positive sizes.
  if (right <= left || bottom <= top) return std::unexpected(std::string(kCaptureWindowFailed));
  const auto width = static_cast<uint16_t>(right - left);
  const auto height = static_cast<uint16_t>(bottom - top);

  Reply<xcb_get_image_reply_t> pixels;
  if (redirected) {
    // The window's own pixmap, border included: its content even where others cover it.
    // Naming it, reading it and freeing it go out together.
    const xcb_pixmap_t pixmap = xcb_generate_id(x.conn);
    const xcb_void_cookie_t named =
        xcb_composite_name_window_pixmap_checked(x.conn, window, pixmap);
    // The pixmap starts at the outer corner of the border, while left and top count from inside
    // it. With a border of 2 and left at 26, reading starts at column 28.
    const auto border = static_cast<int32_t>(g->border_width);
    const xcb_get_image_cookie_t image = xcb_get_image(
        x.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<int16_t>(border + left),
        static_cast<int16_t>(border + top), width, height, ~0u);
    // The server handles requests in order, so the image is taken before the pixmap goes, and no
    // later error return has to free it.
    xcb_free_pixmap(x.conn, pixmap);
    pixels.reset(xcb_get_image_reply(x.conn, image, &error));
    // If naming failed, the image request failed too, for want of a pixmap. The naming error is
    // the cause, so it is the one reported and the other is freed.
    if (xcb_generic_error_t* naming = xcb_request_check(x.conn, named); naming != nullptr) {
      std::free(error);
      return fail(naming);
    }
  } else {
    pixels.reset(xcb_get_image_reply(
        x.conn,
        xcb_get_image(x.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(left),
                      static_cast<int16_t>(top), width, height, ~0u),
        &error));
  }
  if (!pixels) return fail(error);
  // Alpha is read here, so a translucent window keeps its transparency, whereas image passes false
  // and a screen grab is opaque.
  return x.convert(pixels.get(), width, height, attributes ? attributes->visual : XCB_NONE,
                   true);
}

}  // namespace quorvane::platform
