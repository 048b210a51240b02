/*
 * Works on stored media paths as text, in Windows and Linux forms alike, so the answer does not
 * depend on the host system. A path is split into components, the component lists are compared,
 * shortened or extended, and a list is joined back into text. Building a reference and resolving
 * one are the two halves of this: the first subtracts the project's folder, the second adds it
 * again and works out the "..". Only the missing-file check looks at the disk. The rest clamps the
 * size of a media asset and walks the layer tree for asset ids and generated videos; nothing is
 * shared between calls.
 */
#include "project/media_reference.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/unicode_text.h"
#include "json/record.h"
#include "logging/log.h"
#include "project/project_archive.h"

namespace quorvane::project {

namespace {

constexpr std::string_view kLogTarget = "quorvane::commands::project";

// Which characters separate components: both, only "\" (after a verbatim prefix), or only
// "/" (a Linux path, where "\" is a character of a name).
enum class Separators : uint8_t { both, backslash, slash };

bool is_sep(char c, Separators seps) {
  switch (seps) {
    case Separators::backslash:
      return c == '\\';
    case Separators::slash:
      return c == '/';
    case Separators::both:
      break;
  }
  return c == '\\' || c == '/';
}

bool is_sep(char c, bool verbatim) {
  return is_sep(c, verbatim ? Separators::backslash : Separators::both);
}

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text up to the next separator and the rest after it.
std::pair<std::string_view, std::string_view> next_component(std::string_view s, Separators seps) {
  // The separator itself is dropped: "a/b" gives "a" and "b", and "/b" gives an empty piece and
  // "b". "a/" and "a" both give "a" with nothing after it, so a caller cannot tell a trailing
  // separator from none.
  for (size_t i = 0; i < s.size(); ++i) {
    if (is_sep(s[i], seps)) return {s.substr(0, i), s.substr(i + 1)};
  }
  return {s, {}};
}

std::pair<std::string_view, std::string_view> next_component(std::string_view s, bool verbatim) {
  return next_component(s, verbatim ? Separators::backslash : Separators::both);
}

struct ParsedPrefix {
  PathPrefixKind kind = PathPrefixKind::disk;
  // Bytes of the original path that the prefix takes up; splitting goes on from there.
  size_t length = 0;
  // What two prefixes are compared by. A drive letter is stored in upper case, so "c:" and "C:"
  // match; the other kinds keep their spelling, and a server and share are joined by "\" whichever
  // separator the path used.
  std::string key;
};

// The prefix of a path, with "/" taken for "\" in its leading marker ("\\", "\\?\",
// "\\.\", "\\?\UNC\"); after a verbatim marker only "\" separates.
std::optional<ParsedPrefix> parse_prefix(std::string_view p) {
  auto marker = [&](std::string_view m) {
    if (p.size() < m.size()) return false;
    for (size_t i = 0; i < m.size(); ++i) {
      const char c = p[i] == '/' ? '\\' : p[i];
      if (c != m[i]) return false;
    }
    return true;
  };
  // Counts the separator between the two parts only when the second part is there. For
  // "\\srv\share\a.png" that is 2 + 3 + 1 + 5 = 11, which leaves "\a.png" as the rest.
  auto parts_length = [](size_t head, std::string_view a, std::string_view b) {
    return head + a.size() + (b.empty() ? 0 : 1 + b.size());
  };
  // The markers must be tried from the longest to the shortest: a path that begins with "\\?\UNC\"
  // also begins with "\\?\" and with "\\", and would be taken for the wrong kind if those came
  // first.
  if (marker("\\\\?\\UNC\\")) {
    auto [server, rest] = next_component(p.substr(8), true);
    auto [share, tail] = next_component(rest, true);
    (void)tail;
    return ParsedPrefix{PathPrefixKind::verbatim_unc, parts_length(8, server, share),
                        std::string(server) + "\\" + std::string(share)};
  }
  if (marker("\\\\?\\")) {
    auto [name, rest] = next_component(p.substr(4), true);
    (void)rest;
    // The name must be exactly a letter and ":", which makes the length 4 + 2 = 6. Anything
    // longer, such as "C:x", is a plain verbatim name here.
    if (name.size() == 2 && is_ascii_alpha(name[0]) && name[1] == ':') {
      return ParsedPrefix{PathPrefixKind::verbatim_disk, 6, std::string(1, upper(name[0]))};
    }
    return ParsedPrefix{PathPrefixKind::verbatim, 4 + name.size(), std::string(name)};
  }
  if (marker("\\\\.\\")) {
    auto [name, rest] = next_component(p.substr(4), false);
    (void)rest;
    return ParsedPrefix{PathPrefixKind::device, 4 + name.size(), std::string(name)};
  }
  if (marker("\\\\")) {
    auto [server, rest] = next_component(p.substr(2), false);
    auto [share, tail] = next_component(rest, false);
    (void)tail;
    // Without both a server and a share there is no prefix. "//home" is therefore split as a Linux
    // path, while "//home/x" counts as server "home" and share "x".
    if (server.empty() || share.empty()) return std::nullopt;
    return ParsedPrefix{PathPrefixKind::unc, parts_length(2, server, share),
                        std::string(server) + "\\" + std::string(share)};
  }
  // Matches "C:" whether or not a separator follows, so "C:a.png" has a prefix but no root.
  if (p.size() >= 2 && is_ascii_alpha(p[0]) && p[1] == ':') {
    return ParsedPrefix{PathPrefixKind::disk, 2, std::string(1, upper(p[0]))};
  }
  return std::nullopt;
}

bool is_verbatim(PathPrefixKind k) {
  return k == PathPrefixKind::verbatim || k == PathPrefixKind::verbatim_disk ||
         k == PathPrefixKind::verbatim_unc;
}

PathComponent simple(PathComponentKind kind, std::string text) {
  PathComponent c;
  c.kind = kind;
  c.text = std::move(text);
  return c;
}

bool components_absolute(const std::vector<PathComponent>& c) {
  if (c.empty()) return false;
  // A bare drive needs a root after it: "C:\a.png" is absolute and "C:a.png" is not. Every other
  // prefix kind is absolute by itself.
  if (c[0].kind == PathComponentKind::prefix) {
    return c[0].prefix != PathPrefixKind::disk ||
           (c.size() > 1 && c[1].kind == PathComponentKind::root);
  }
  // A path that begins with "/" is absolute on Linux; one that begins with "\" is not.
  return c[0].kind == PathComponentKind::root && c[0].text == "/";
}

std::string lossy(std::string text) {
  // Valid text is returned byte for byte; only text with invalid UTF-8 goes through the lossy
  // decoding.
  if (base::is_valid_utf8(text)) return text;
  return base::encode_utf8(base::decode_utf8_lossy(text));
}

// The folder of a path: every component but the last name, ".", or ".."; none for a path
// that is empty or only a prefix and root.
std::optional<std::vector<PathComponent>> parent_of(std::string_view path) {
  // A path of one name, such as "a.png", has a folder of no components. That is an empty list and
  // not the "none" answer, and callers depend on the difference.
  auto c = split_stored_path(path);
  if (c.empty()) return std::nullopt;
  const auto last = c.back().kind;
  if (last == PathComponentKind::prefix || last == PathComponentKind::root) return std::nullopt;
  c.pop_back();
  return c;
}

// The relative form of P against B as components, or none when there is no such form; the
// flag says that P's own text is the answer.
struct RelativeForm {
  // Set when P is absolute and the folder is not; `components` is then empty and must not be
  // joined.
  bool unchanged = false;
  std::vector<PathComponent> components;
};
std::optional<RelativeForm> relative_form(const std::vector<PathComponent>& p,
                                          const std::vector<PathComponent>& b) {
  const bool pa = components_absolute(p);
  // A relative P against an absolute folder has no answer, since nothing tells where P starts.
  if (pa != components_absolute(b)) {
    if (pa) return RelativeForm{true, {}};
    return std::nullopt;
  }
  const PathComponent dotdot = simple(PathComponentKind::parent, "..");
  RelativeForm out;
  auto& comps = out.components;
  size_t i = 0;
  size_t j = 0;
  // Skips the common start, then writes one ".." for each folder component left and appends what
  // is left of P. "C:\m\a.png" against the folder "C:\m\p" shares three components, so "p" becomes
  // ".." and the result is "..", "a.png".
  while (true) {
    const bool has_a = i < p.size();
    const bool has_b = j < b.size();
    if (!has_a && !has_b) break;
    if (has_a && !has_b) {
      comps.insert(comps.end(), p.begin() + static_cast<ptrdiff_t>(i), p.end());
      break;
    }
    if (!has_a) {
      // A ".." of the folder cannot be undone by another "..": no relative form.
      if (b[j].kind == PathComponentKind::parent) return std::nullopt;
      comps.push_back(dotdot);
      ++j;
      continue;
    }
    const PathComponent& a = p[i++];
    const PathComponent& bc = b[j++];
    // Equal components are skipped only while nothing has been written. After the first output a
    // match no longer belongs to the common start.
    if (comps.empty() && a == bc) continue;
    if (bc.kind == PathComponentKind::current) {
      comps.push_back(a);
      continue;
    }
    // The name that this ".." leaves is not known, so no number of steps up can be given for it.
    if (bc.kind == PathComponentKind::parent) return std::nullopt;
    comps.push_back(dotdot);
    for (; j < b.size(); ++j) {
      if (b[j].kind == PathComponentKind::parent) return std::nullopt;
      comps.push_back(dotdot);
    }
    comps.push_back(a);
    // P's remaining part may include a prefix or root, as with "D:\a.png" against "C:\p". The
    // steps written before it are then discarded when the list is joined.
    comps.insert(comps.end(), p.begin() + static_cast<ptrdiff_t>(i), p.end());
    break;
  }
  return out;
}

// Declared ahead because the two functions call each other: a mask holds items, and those items
// may have masks.
void collect_generated(const std::vector<renderer::StackItem>& items,
                       std::set<GeneratedVideoPair>& pairs);

void collect_generated_in_mask(const std::optional<renderer::MaskGroup>& mask,
                               std::set<GeneratedVideoPair>& pairs) {
  if (mask) collect_generated(mask->children, pairs);
}

void collect_generated(const std::vector<renderer::StackItem>& items,
                       std::set<GeneratedVideoPair>& pairs) {
  for (const auto& item : items) {
    // Runs for every kind of item before the kinds are told apart, so masks on groups and effects
    // are both searched. It compiles only while each alternative of the variant has a `mask`
    // member.
    std::visit([&](const auto& d) { collect_generated_in_mask(d.mask, pairs); }, item.value);
    if (const auto* group = std::get_if<renderer::GroupDescriptor>(&item.value)) {
      collect_generated(group->children, pairs);
      continue;
    }
    const auto* effect = std::get_if<renderer::EffectDescriptor>(&item.value);
    if (!effect || !effect->parameters.is_object()) continue;
    const auto& params = effect->parameters;
    auto embedded = params.find("generatedVideoEmbedded");
    // Only the boolean true counts; a number or the string "true" is passed over.
    if (embedded == params.end() || !embedded->is_boolean() || !embedded->get<bool>()) continue;
    auto id = params.find("videoId");
    auto path = params.find("videoPath");
    if (id == params.end() || !id->is_string() || path == params.end() || !path->is_string()) {
      continue;
    }
    const auto& id_text = id->get_ref<const std::string&>();
    const auto& path_text = path->get_ref<const std::string&>();
    // The set keeps equal pairs once, so a video used by several effects is listed a single time.
    if (id_text.empty() || path_text.empty() || path_text.starts_with(kSourcesPrefix)) continue;
    pairs.emplace(id_text, path_text);
  }
}

}  // namespace

// Text is compared for names only, byte by byte and with case. Prefixes go by kind and key, so
// "c:" equals "C:" but not "\\?\C:". Roots are equal whether written "/" or "\".
bool PathComponent::operator==(const PathComponent& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case PathComponentKind::prefix:
      return prefix == other.prefix && prefix_key == other.prefix_key;
    case PathComponentKind::name:
      return text == other.text;
    default:
      return true;
  }
}

std::vector<PathComponent> split_stored_path(std::string_view path) {
  std::vector<PathComponent> out;
  size_t pos = 0;
  bool verbatim = false;
  bool implicit_root = false;
  auto prefix = parse_prefix(path);
  // A Linux path, "/" first: only "/" separates its components, since "\" is a character of
  // its names there ("AC\DC.png").
  const bool linux_path = !prefix && !path.empty() && path[0] == '/';
  if (prefix) {
    PathComponent c;
    c.kind = PathComponentKind::prefix;
    c.text = std::string(path.substr(0, prefix->length));
    c.prefix = prefix->kind;
    c.prefix_key = std::move(prefix->key);
    verbatim = is_verbatim(prefix->kind);
    // A prefix other than a drive is rooted even when no separator follows it.
    implicit_root = prefix->kind != PathPrefixKind::disk;
    pos = prefix->length;
    out.push_back(std::move(c));
  }
  const bool physical_root = pos < path.size() && is_sep(path[pos], verbatim);
  if (physical_root) {
    out.push_back(simple(PathComponentKind::root, std::string(1, path[pos])));
    ++pos;
  } else if (implicit_root && !verbatim) {
    // Adds the root that the text leaves out, so "\\srv\share" and "\\srv\share\" split into equal
    // lists.
    out.push_back(simple(PathComponentKind::root, "\\"));
  } else if (!implicit_root) {
    // A leading "." of a path without root is kept.
    const std::string_view rest = path.substr(pos);
    if (rest == "." || (rest.size() >= 2 && rest[0] == '.' && is_sep(rest[1], verbatim))) {
      out.push_back(simple(PathComponentKind::current, "."));
      // Steps over the "." alone; the separator after it yields an empty piece that the loop
      // drops.
      pos += 1;
    }
  }
  const Separators seps =
      linux_path ? Separators::slash : (verbatim ? Separators::backslash : Separators::both);
  std::string_view rest = path.substr(pos);
  while (!rest.empty()) {
    auto [piece, tail] = next_component(rest, seps);
    rest = tail;
    // Doubled and trailing separators add no component: "a//b/" gives "a" and "b".
    if (piece.empty()) continue;
    if (piece == ".") {
      // After a verbatim prefix "." is kept as a component; elsewhere it is dropped, as in
      // "a/./b".
      if (verbatim) out.push_back(simple(PathComponentKind::current, "."));
    } else if (piece == "..") {
      // Kept and not cancelled against the name before it. That is left to
      // resolve_relative_media_path.
      out.push_back(simple(PathComponentKind::parent, ".."));
    } else {
      out.push_back(simple(PathComponentKind::name, std::string(piece)));
    }
  }
  return out;
}

bool is_absolute_stored_path(std::string_view path) {
  return components_absolute(split_stored_path(path));
}

std::string join_stored_path(const std::vector<PathComponent>& components) {
  std::string out;
  size_t prefix_length = 0;  // of `out`
  bool drive_only = false;   // `out` is a bare drive prefix: no separator follows it
  char sep = '\\';
  for (const auto& c : components) {
    switch (c.kind) {
      case PathComponentKind::prefix:
        // A prefix replaces whatever was collected. The list "..", "..", "..", "D:", root, "a.png"
        // therefore comes out as "D:\a.png".
        out = c.text;
        prefix_length = out.size();
        drive_only = c.prefix == PathPrefixKind::disk;
        sep = '\\';
        break;
      case PathComponentKind::root: {
        // A root cuts the text back to the prefix, or to nothing when there is none, so steps
        // written before it vanish.
        out.resize(prefix_length);
        const bool bare = prefix_length == 0;
        out += bare ? c.text : std::string("\\");
        // Only a path that starts with the root "/" is joined with "/". A relative list uses "\"
        // even if it came from Linux paths: "..", "m", "a.png" gives "..\m\a.png".
        sep = bare && c.text == "/" ? '/' : '\\';
        drive_only = false;
        break;
      }
      default: {
        // In a Linux path a "\" at the end is the last character of a name ("x\"), no
        // separator.
        const bool ends_with_sep =
            !out.empty() && (out.back() == '/' || (sep == '\\' && out.back() == '\\'));
        // After a bare drive a separator would change the meaning: "C:" and "a.png" must give
        // "C:a.png", not "C:\a.png".
        const bool need_sep = !out.empty() && !drive_only && !ends_with_sep;
        if (need_sep) out += sep;
        out += c.text;
        drive_only = false;
        break;
      }
    }
  }
  return lossy(std::move(out));
}

std::string media_file_name(std::string_view path) {
  const auto c = split_stored_path(path);
  // A trailing separator does not matter ("a/b/" gives "b"), but an empty path, a bare root or a
  // final ".." has no name to give.
  if (c.empty() || c.back().kind != PathComponentKind::name) return "unknown";
  return lossy(c.back().text);
}

inline const auto& describe(qj::tag<MediaPathReference>) {
  // Built once, on the first call; later calls return the same object.
  static const auto desc = qj::record<MediaPathReference>("MediaPathReference")
                               .field("referenceType", &MediaPathReference::referenceType)
                               .required()
                               .field("path", &MediaPathReference::path)
                               .required()
                               .field("filename", &MediaPathReference::filename)
                               .required();
  return desc;
}

std::string serialize_media_path_reference(const MediaPathReference& reference) {
  return qj::to_text(reference);
}

std::expected<MediaPathReference, std::string> build_media_path_reference(
    std::string_view media_path, const std::optional<std::string>& project_path,
    bool use_relative) {
  MediaPathReference ref;
  // The reference is filled in as a complete absolute-style one first, so the early returns below
  // can hand it back as it is.
  ref.filename = media_file_name(media_path);
  ref.referenceType = MediaReferenceType::filepath;
  ref.path = lossy(std::string(media_path));
  if (!use_relative) return ref;
  if (!project_path) {
    QV_WARN(kLogTarget,
            "build_media_path_reference: relative requested without project path; falling "
            "back to absolute");
    return ref;
  }
  auto base = parent_of(*project_path);
  // Reached for a project path that is empty or only a prefix and root, such as "C:\".
  if (!base) return std::unexpected(std::string("Invalid project path"));
  auto form = relative_form(split_stored_path(media_path), *base);
  if (!form) return std::unexpected(std::string("Failed to calculate relative path"));
  ref.referenceType = MediaReferenceType::relative;
  // A name holding "\" (a Linux file or folder name) would be read back as two names: the
  // reference keeps the path itself, which resolves unchanged.
  const bool readable = std::ranges::none_of(form->components, [](const PathComponent& c) {
    return c.kind == PathComponentKind::name && c.text.find('\\') != std::string::npos;
  });
  // For media "C:\m\a.png" and project "C:\m\p\x" the path becomes "..\a.png". When the form is
  // `unchanged` the type is still relative but the path stays absolute, which
  // resolve_relative_media_path returns as it stands.
  if (!form->unchanged && readable) ref.path = join_stored_path(form->components);
  return ref;
}

std::expected<std::string, std::string> resolve_relative_media_path(std::string_view reference,
                                                                    std::string_view project_path) {
  // Tested before the project path is looked at, so an absolute reference resolves even when the
  // project path has no folder.
  if (is_absolute_stored_path(reference)) return lossy(std::string(reference));
  auto base = parent_of(project_path);
  if (!base) return std::unexpected(std::string("Invalid project path"));
  // Both separators are accepted: the reference is appended piece by piece.
  std::vector<PathComponent> appended;
  size_t start = 0;
  // Runs one step past the end so that the last piece, which no separator closes, is handled too.
  // Empty pieces are dropped, so "\a.png" is looked up under the project folder.
  for (size_t i = 0; i <= reference.size(); ++i) {
    if (i < reference.size() && reference[i] != '/' && reference[i] != '\\') continue;
    const std::string_view piece = reference.substr(start, i - start);
    start = i + 1;
    if (piece.empty()) continue;
    auto pc = split_stored_path(piece);
    // A drive inside the reference starts it over: everything before it is forgotten, and below it
    // replaces the project folder as well.
    if (!pc.empty() && pc[0].kind == PathComponentKind::prefix) appended.clear();
    appended.insert(appended.end(), pc.begin(), pc.end());
  }
  std::vector<PathComponent> full;
  if (!appended.empty() && appended[0].kind == PathComponentKind::prefix) {
    full = std::move(appended);
  } else {
    full = std::move(*base);
    full.insert(full.end(), appended.begin(), appended.end());
  }
  std::vector<PathComponent> out;
  // Works out "." and ".." from the text alone, without asking the disk. With project "C:\m\p\x"
  // and reference "..\a.png", the ".." removes "p" and the result is "C:\m\a.png".
  for (auto& c : full) {
    if (c.kind == PathComponentKind::current) continue;
    if (c.kind == PathComponentKind::parent) {
      if (!out.empty() && out.back().kind == PathComponentKind::name) {
        out.pop_back();
        continue;
      }
      const bool has_root = std::any_of(out.begin(), out.end(), [](const PathComponent& x) {
        return x.kind == PathComponentKind::root;
      });
      const bool has_prefix = !out.empty() && out[0].kind == PathComponentKind::prefix;
      // There is nothing above a root, so the extra ".." is dropped. The next line does the same
      // for a rooted prefix that has no root component of its own.
      if (has_root) continue;
      if (has_prefix && out[0].prefix != PathPrefixKind::disk) continue;
    }
    // A ".." that reaches this point belongs to a path without root and is kept: project "p/x"
    // with "../../a.png" gives "..\a.png".
    out.push_back(std::move(c));
  }
  return join_stored_path(out);
}

std::vector<std::string> missing_media_paths(const MediaAsset& asset,
                                             std::string_view project_path) {
  // Embedded media and assets without a path have no outside file to look for.
  if (!asset.path || asset.referenceType == MediaReferenceType::embedded) return {};
  auto missing = [](const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(path), ec);
    // A status that cannot be read, for instance for lack of permission, counts as missing too;
    // the error code form reports it without throwing.
    return ec || !std::filesystem::exists(status);
  };
  if (asset.referenceType == MediaReferenceType::filepath) {
    if (missing(*asset.path)) return {*asset.path};
    return {};
  }
  auto resolved = resolve_relative_media_path(*asset.path, project_path);
  // When no path can be worked out, the stored text is reported, so the asset still shows up as
  // missing.
  if (!resolved) return {*asset.path};
  if (missing(*resolved)) return {*resolved};
  return {};
}

void clamp_media_dimensions(MediaAsset& asset) {
  const uint32_t old_w = asset.dimensions.width;
  const uint32_t old_h = asset.dimensions.height;
  // A size with a zero side is left as it is, and no warning is logged.
  if (old_w == 0 || old_h == 0) return;
  // Both sides are capped separately first. They are held in 64 bits because the product of two
  // 32-bit sides may not fit in 32.
  uint64_t w = std::min(old_w, media_max_edge);
  uint64_t h = std::min(old_h, media_max_edge);
  // Shrinks the longer side one pixel at a time, as the document's readers expect; at most
  // 16384 steps.
  while (w * h > media_max_pixels) {
    // The width gives way on a tie. With a limit of 20 pixels, 6 x 4 would become 5 x 4. The
    // proportions are not kept, since only the longer side shrinks.
    if (w >= h) {
      --w;
    } else {
      --h;
    }
  }
  w = std::max<uint64_t>(w, 1);
  h = std::max<uint64_t>(h, 1);
  if (w == old_w && h == old_h) return;
  asset.dimensions.width = static_cast<uint32_t>(w);
  asset.dimensions.height = static_cast<uint32_t>(h);
  QV_WARN(kLogTarget, "load_project: clamped oversized media dimensions",
          {"filename", logging::quoted(asset.filename)}, {"old_width", old_w},
          {"old_height", old_h}, {"new_width", w}, {"new_height", h}, {"max_edge", media_max_edge},
          {"max_pixels", media_max_pixels});
}

std::vector<std::string> referenced_asset_ids(const std::vector<renderer::StackItem>& items) {
  // The set removes repeats and sorts, so the list has the same order however the items are
  // arranged.
  std::set<std::string> ids;
  collect_referenced_asset_ids(items, ids);
  return {ids.begin(), ids.end()};
}

void collect_embedded_generated_videos(const std::vector<renderer::StackItem>& items,
                                       std::set<GeneratedVideoPair>& pairs) {
  // Adds to the caller's set without clearing it, so results of several item lists can be gathered
  // in one set.
  collect_generated(items, pairs);
}

}  // namespace quorvane::project
