/*
 * Builds the two fixed display profiles byte by byte and converts pixels between them through
 * lcms2. The small helpers form tag bodies, fixed_sdr_icc_profile lays them out behind a header
 * and tag table, and fixed_sdr_icc_profile_bytes keeps one result per space for the life of the
 * process. Transforms all come from create_rgba_transform, which parses those shared bytes.
 * Conversions then apply a transform directly, spread one over pool threads, or look colours up in
 * a table that a transform filled once.
 */
#include "image/color_management.h"

#include <lcms2.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <mutex>
#include <stdexcept>

namespace quorvane::image {
namespace {

// Writes big-endian over four bytes that must already exist, so offsets and sizes can be filled in
// after their space is reserved.
void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v >> 24);
  out[at + 1] = static_cast<uint8_t>(v >> 16);
  out[at + 2] = static_cast<uint8_t>(v >> 8);
  out[at + 3] = static_cast<uint8_t>(v);
}
void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  put_u32(out, out.size() - 4, v);
}
void append_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void append_sig(std::vector<uint8_t>& out, const char (&sig)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(sig[i]));
}
// s15Fixed16Number: floor(v * 65536 + 0.5).
uint32_t s15f16(double v) {
  // The cast through int32_t keeps negative values in two's complement, since converting a
  // negative double straight to an unsigned type is undefined. 1.0 gives 0x00010000, and -0.1614
  // gives floor(-10577.01) = -10578.
  return static_cast<uint32_t>(static_cast<int32_t>(std::floor(v * 65536.0 + 0.5)));
}

struct Xyz {
  double x, y, z;
};

std::vector<uint8_t> xyz_tag(Xyz v) {
  std::vector<uint8_t> t;
  append_sig(t, "XYZ ");
  append_u32(t, 0);
  append_u32(t, s15f16(v.x));
  append_u32(t, s15f16(v.y));
  append_u32(t, s15f16(v.z));
  return t;
}

std::vector<uint8_t> chad_tag() {
  static constexpr double m[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                                  0.0367, 0.0389, -0.0685, 1.0296};
  std::vector<uint8_t> t;
  append_sig(t, "sf32");
  append_u32(t, 0);
  for (double v : m) append_u32(t, s15f16(v));
  return t;
}

// The sRGB transfer function as a type-3 parametric curve with single-precision parameters.
std::vector<uint8_t> curve_tag() {
  const float params[5] = {2.4f, 1.0f / 1.055f, 0.055f / 1.055f, 1.0f / 12.92f, 0.04045f};
  std::vector<uint8_t> t;
  append_sig(t, "para");
  append_u32(t, 0);
  append_u16(t, 3);
  append_u16(t, 0);
  for (float p : params) append_u32(t, s15f16(static_cast<double>(p)));
  return t;
}

// multiLocalizedUnicodeType with one en-US record (ASCII text as UTF-16BE).
std::vector<uint8_t> mluc_tag(std::string_view text) {
  std::vector<uint8_t> t;
  append_sig(t, "mluc");
  append_u32(t, 0);
  append_u32(t, 1);
  append_u32(t, 12);
  t.push_back('e');
  t.push_back('n');
  t.push_back('U');
  t.push_back('S');
  append_u32(t, static_cast<uint32_t>(text.size() * 2));
  // The text starts 28 bytes into the tag, after 16 bytes of header and one 12-byte record. A
  // second record would move this offset.
  append_u32(t, 28);
  for (char c : text) append_u16(t, static_cast<uint8_t>(c));
  return t;
}

constexpr Xyz kIlluminant{0.9639061645, 1.0, 0.8247461200};
constexpr Xyz kWhite{0.9501546939, 1.0, 1.0882590677};

struct Colorants {
  Xyz r, g, b;
};
// In both sets red, green and blue add up to the same point, about (0.96421, 1.0, 0.82519), so
// white in one space is white in the other. Changing one primary alone would tint neutral colours.
constexpr Colorants kSrgb{{0.4358437020, 0.2223734700, 0.0139288498},
                          {0.3853088106, 0.7170281522, 0.0971567532},
                          {0.1430595198, 0.0605983776, 0.7141027110}};
constexpr Colorants kDisplayP3{{0.5149575477, 0.2411089113, -0.0010480489},
                               {0.2921224931, 0.6923317727, 0.0418888316},
                               {0.1571319916, 0.0665593158, 0.7843475313}};

struct ProfileCell {
  std::once_flag once;
  std::vector<uint8_t> bytes;
};
ProfileCell& profile_cell(uint8_t color_space) {
  // Never destroyed: detached threads (the live render worker, the virtual camera's output,
  // the blocking pool) may still build transforms from these bytes while the process exits.
  static ProfileCell* const cells = new ProfileCell[2];
  return cells[color_space == 0 ? 0 : 1];
}

// Returns a transform the caller must delete, or null when lcms2 cannot make one. Both profiles
// are closed on return, which lcms2 permits once the transform exists.
cmsHTRANSFORM create_rgba_transform(uint8_t source, uint8_t target, cmsUInt32Number extra) {
  IccProfile src = parse_fixed_sdr_icc_profile(source);
  IccProfile dst = parse_fixed_sdr_icc_profile(target);
  if (!src || !dst) return nullptr;
  return cmsCreateTransform(src.get(), TYPE_RGBA_8, dst.get(), TYPE_RGBA_8, INTENT_PERCEPTUAL,
                            cmsFLAGS_COPY_ALPHA | extra);
}

}  // namespace

std::string_view color_space_name(ColorSpace c) {
  return c == ColorSpace::Srgb ? "srgb" : "display-p3";
}

std::vector<uint8_t> fixed_sdr_icc_profile(uint8_t color_space) {
  const bool srgb = color_space == 0;
  const Colorants& col = srgb ? kSrgb : kDisplayP3;
  struct Tag {
    const char* sig;
    std::vector<uint8_t> data;
  };
  const Tag tags[10] = {
      {"rXYZ", xyz_tag(col.r)},
      {"gXYZ", xyz_tag(col.g)},
      {"bXYZ", xyz_tag(col.b)},
      {"chad", chad_tag()},
      {"rTRC", curve_tag()},
      {"gTRC", curve_tag()},
      {"bTRC", curve_tag()},
      {"wtpt", xyz_tag(kWhite)},
      {"desc", mluc_tag(srgb ? "sRGB IEC61966-2.1" : "Display P3")},
      {"cprt", mluc_tag("Public Domain")},
  };
  // 128 bytes of header, 4 of tag count and 10 entries of 12 bytes put the first tag body at 252.
  // Header fields not written below stay zero.
  std::vector<uint8_t> out(128, 0);
  append_u32(out, 10);
  const size_t table_at = out.size();
  out.resize(out.size() + 10 * 12, 0);
  for (size_t i = 0; i < 10; ++i) {
    while (out.size() % 4 != 0) out.push_back(0);
    // Bodies start on 4-byte boundaries, but the entry records the size without padding: the sRGB
    // description takes 28 + 17 * 2 = 62 bytes at 472, so the next body starts at 536.
    const size_t at = out.size();
    out.insert(out.end(), tags[i].data.begin(), tags[i].data.end());
    const size_t entry = table_at + i * 12;
    std::copy(tags[i].sig, tags[i].sig + 4, out.begin() + static_cast<std::ptrdiff_t>(entry));
    put_u32(out, entry + 4, static_cast<uint32_t>(at));
    put_u32(out, entry + 8, static_cast<uint32_t>(tags[i].data.size()));
  }
  while (out.size() % 4 != 0) out.push_back(0);

  // The total is known only once the last body is padded; sRGB comes to 592 bytes.
  put_u32(out, 0, static_cast<uint32_t>(out.size()));
  put_u32(out, 8, 0x04400000);
  std::copy_n("mntrRGB XYZ ", 12, out.begin() + 12);
  static constexpr uint8_t kDate[12] = {0x07, 0xD0, 0x00, 0x01, 0x00, 0x01,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::copy_n(kDate, 12, out.begin() + 24);
  std::copy_n("acsp", 4, out.begin() + 36);
  put_u32(out, 68, s15f16(kIlluminant.x));
  put_u32(out, 72, s15f16(kIlluminant.y));
  put_u32(out, 76, s15f16(kIlluminant.z));
  return out;
}

std::span<const uint8_t> fixed_sdr_icc_profile_bytes(uint8_t color_space) {
  ProfileCell& cell = profile_cell(color_space);
  // Concurrent first callers wait for one build. The returned span points into a cell that is
  // neither freed nor changed afterwards, so it may be held for the whole run.
  std::call_once(cell.once, [&] { cell.bytes = fixed_sdr_icc_profile(color_space); });
  return cell.bytes;
}

void IccProfileDeleter::operator()(void* profile) const {
  if (profile != nullptr) cmsCloseProfile(static_cast<cmsHPROFILE>(profile));
}

// Opens a new lcms2 handle on each call; only the bytes are shared. A parse failure throws and is
// not returned as null.
IccProfile parse_fixed_sdr_icc_profile(uint8_t color_space) {
  auto bytes = fixed_sdr_icc_profile_bytes(color_space);
  cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (p == nullptr) throw std::logic_error("fixed SDR ICC profile must parse");
  return IccProfile(p);
}

std::expected<void, std::string> convert_rgba_between_color_spaces(std::span<uint8_t> pixels,
                                                                   uint8_t source, uint8_t target) {
  // Runs before the same-space shortcut, so a 7-byte buffer is an error even when there is nothing
  // to convert.
  if (pixels.size() % 4 != 0) {
    return std::unexpected(std::string("Colour conversion requires whole RGBA pixels"));
  }
  // Compares the spaces and not the byte values: 1 and 2 both mean Display P3, so converting
  // between them does nothing.
  if ((source == 0) == (target == 0)) return {};
  cmsHTRANSFORM xf = create_rgba_transform(source, target, 0);
  if (xf == nullptr) return std::unexpected(std::string("Cannot construct SDR colour transform"));
  if (!pixels.empty()) {
    cmsDoTransform(xf, pixels.data(), pixels.data(),
                   static_cast<cmsUInt32Number>(pixels.size() / 4));
  }
  cmsDeleteTransform(xf);
  return {};
}

SdrColorTransform::~SdrColorTransform() {
  if (handle_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(handle_));
}

void SdrColorTransform::apply(std::span<uint8_t> pixels) const {
  // Rounds down to whole pixels, so up to three trailing bytes stay unchanged.
  const size_t n = pixels.size() / 4;
  if (n == 0) return;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(handle_), pixels.data(), pixels.data(),
                 static_cast<cmsUInt32Number>(n));
}

std::unique_ptr<SdrColorTransform> sdr_color_transform() {
  // No cache: the handle is applied from several pool threads at once.
  cmsHTRANSFORM xf = create_rgba_transform(1, 0, cmsFLAGS_NOCACHE);
  if (xf == nullptr) return nullptr;
  return std::make_unique<SdrColorTransform>(xf);
}

void convert_display_p3_to_srgb_in_place(std::span<uint8_t> pixels) {
  if (auto xf = sdr_color_transform()) xf->apply(pixels);
}

void apply_color_transform_parallel(const SdrColorTransform& transform, std::span<uint8_t> pixels) {
  if (pixels.empty()) return;
  // The chunk size is a multiple of 4, so no pixel is split and no two threads write the same
  // bytes. A 600000-byte frame gives 3 chunks, the last of 75712 bytes.
  const size_t chunks = (pixels.size() + kColorChunkBytes - 1) / kColorChunkBytes;
  auto run = [&](size_t c) {
    const size_t begin = c * kColorChunkBytes;
    const size_t len = std::min(kColorChunkBytes, pixels.size() - begin);
    transform.apply(pixels.subspan(begin, len));
  };
  if (chunks == 1) {
    run(0);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<size_t>(0, chunks, 1), [&](const auto& r) {
    for (size_t c = r.begin(); c != r.end(); ++c) run(c);
  });
}

const std::vector<uint8_t>* srgb_to_display_p3_table() {
  static std::once_flag once;
  // Never destroyed, as the profile cells: a render still running on a detached thread may
  // read it while the process exits.
  static const std::vector<uint8_t>* table = nullptr;
  std::call_once(once, [] {
    cmsHTRANSFORM xf = create_rgba_transform(0, 1, 0);
    // Returning normally spends the flag, so later calls get null without another attempt.
    if (xf == nullptr) return;
    std::vector<uint8_t> t(size_t{16777216} * 3);
    std::vector<uint8_t> work(size_t{65536} * 4);
    for (uint32_t k = 0; k < 256; ++k) {
      // Each pass converts the 65536 colours of one red value, which keeps the work buffer at 256
      // KiB beside the 48 MiB table. With k = 1, i = 515 is colour (1, 2, 3).
      for (uint32_t i = 0; i < 65536; ++i) {
        work[i * 4] = static_cast<uint8_t>(k);
        work[i * 4 + 1] = static_cast<uint8_t>(i >> 8);
        work[i * 4 + 2] = static_cast<uint8_t>(i & 255);
        work[i * 4 + 3] = 255;
      }
      cmsDoTransform(xf, work.data(), work.data(), 65536);
      uint8_t* dst = t.data() + size_t{k} * 65536 * 3;
      for (uint32_t i = 0; i < 65536; ++i) {
        dst[i * 3] = work[i * 4];
        dst[i * 3 + 1] = work[i * 4 + 1];
        dst[i * 3 + 2] = work[i * 4 + 2];
      }
    }
    cmsDeleteTransform(xf);
    // Published only when complete, so no caller sees a partly filled table.
    table = new std::vector<uint8_t>(std::move(t));
  });
  return table;
}

void convert_rgba_color_space(std::span<const uint8_t> table, std::span<uint8_t> pixels) {
  // A short table also leaves the pixels unchanged, since the lookup for white reads up to byte
  // 50331647.
  if (pixels.size() % 4 != 0 || table.size() < size_t{16777216} * 3) return;
  auto run_chunk = [&](size_t c) {
    const size_t begin = c * kColorChunkBytes;
    const size_t end = std::min(pixels.size(), begin + kColorChunkBytes);
    for (size_t i = begin; i < end; i += 4) {
      // Computed before the three writes, which overwrite its inputs. Colour (1, 2, 3) is entry
      // 66051, at byte 198153.
      const size_t e = (size_t{pixels[i]} << 16 | size_t{pixels[i + 1]} << 8 | pixels[i + 2]) * 3;
      pixels[i] = table[e];
      pixels[i + 1] = table[e + 1];
      pixels[i + 2] = table[e + 2];
    }
  };
  const size_t chunks = (pixels.size() + kColorChunkBytes - 1) / kColorChunkBytes;
  if (chunks <= 1) {
    if (chunks == 1) run_chunk(0);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<size_t>(0, chunks, 1), [&](const auto& r) {
    for (size_t c = r.begin(); c != r.end(); ++c) run_chunk(c);
  });
}

}  // namespace quorvane::image
