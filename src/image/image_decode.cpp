/*
 * Turns encoded image bytes or a file into RGBA8 frames in a target colour space, and answers
 * narrower questions about the same bytes. The format comes from the signature, the file name or
 * the caller, and make_decoder maps it to one Decoder that reports its size before any pixel is
 * decoded. decode_known is the full path: metadata, limits, profile, pixels, conversion. The
 * header, unmanaged and check functions run parts of that path on a decoder of their own, so a
 * changed refusal may need the same change in its counterpart.
 */
#include "image/image_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <lcms2.h>

#include <ImfThreading.h>

#include "base/path_nul.h"
#include "image/decoders/decoder.h"

namespace quorvane::image {

using namespace decoders;

namespace {

// Supplies the name for make_decoder's refusal. The switch has no default case, so a compiler can
// warn when a new enumerator is not handled.
std::string_view format_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png:
      return "Png";
    case ImageFormat::Jpeg:
      return "Jpeg";
    case ImageFormat::Gif:
      return "Gif";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Tiff:
      return "Tiff";
    case ImageFormat::Bmp:
      return "Bmp";
    case ImageFormat::Ico:
      return "Ico";
    case ImageFormat::Tga:
      return "Tga";
    case ImageFormat::Dds:
      return "Dds";
    case ImageFormat::Pnm:
      return "Pnm";
    case ImageFormat::Farbfeld:
      return "Farbfeld";
    case ImageFormat::Hdr:
      return "Hdr";
    case ImageFormat::OpenExr:
      return "OpenExr";
    case ImageFormat::Avif:
      return "Avif";
    case ImageFormat::Qoi:
      return "Qoi";
  }
  return "Unknown";
}

// TIFF and OpenEXR read `input` at offsets; every other decoder takes its bytes in memory.
Result<std::unique_ptr<Decoder>> make_decoder(ImageFormat format, const ImageInput& input) {
  // Empty in the file form that decode_image_file builds, where only the descriptor and size are
  // set. That is why it passes the file form for TIFF and OpenEXR alone and loads the bytes for
  // the rest.
  const std::span<const uint8_t> data = input.memory;
  switch (format) {
    case ImageFormat::Png:
      return open_png_decoder(data);
    case ImageFormat::Jpeg:
      return open_jpeg_decoder(data);
    case ImageFormat::Gif:
      return open_gif_decoder(data);
    case ImageFormat::WebP:
      return open_webp_decoder(data);
    case ImageFormat::Tiff:
      return open_tiff_decoder(input);
    case ImageFormat::Pnm:
      return open_pnm_decoder(data);
    case ImageFormat::Bmp:
    case ImageFormat::Tga:
      return open_stb_decoder(data, false);
    case ImageFormat::Hdr:
      return open_stb_decoder(data, true);
    case ImageFormat::Farbfeld:
      return open_farbfeld_decoder(data);
    case ImageFormat::OpenExr:
      return open_exr_decoder(input);
    case ImageFormat::Ico:
      return open_ico_decoder(data);
    case ImageFormat::Dds:
      return open_dds_decoder(data);
    // Both are recognised by signature and by extension but have no decoder here, so the caller
    // gets an error naming the format instead of "Unknown image format".
    case ImageFormat::Avif:
    case ImageFormat::Qoi:
      break;
  }
  return cannot_decode("The image format " + std::string(format_name(format)) +
                       " is not supported");
}

// The source colour space of an accepted PNG cICP combination.
std::optional<ColorSpace> cicp_source_space(const Cicp& c) {
  // Accepts full-range RGB (matrix 0) with the sRGB curve (transfer 13) only; the primaries then
  // choose the space. {12, 13, 0, 1} gives Display P3, while {9, 16, 0, 1} gives nullopt, which
  // the callers turn into kUnsupportedCicp. write_export_png writes exactly the two accepted
  // combinations.
  if (c.transfer != 13 || c.matrix != 0 || c.full_range != 1) return std::nullopt;
  if (c.primaries == 1) return ColorSpace::Srgb;
  if (c.primaries == 12) return ColorSpace::DisplayP3;
  return std::nullopt;
}

constexpr std::string_view kUnsupportedCicp =
    "Unsupported PNG cICP colour encoding; only SDR sRGB and Display P3 RGB are supported";

// The full path for one image whose format is settled. Each step returns its own error at once,
// and the size tests stand before d.decode() so that an oversized header costs no pixel buffer.
Result<RgbaFrame> decode_known(const ImageInput& data, ImageFormat format, ColorSpace target) {
  std::optional<Cicp> cicp;
  Profile profile;
  if (format == ImageFormat::Png) {
    auto c = read_png_cicp(data.memory);
    if (!c) return std::unexpected(c.error());
    // The result wraps an optional: a PNG without the chunk is no error, it leaves `cicp` empty
    // and the ICC profile decides the colours below.
    cicp = *c;
  } else if (format == ImageFormat::Tiff) {
    auto p = read_tiff_icc(data);
    if (!p) return std::unexpected(p.error());
    profile = std::move(*p);
  }
  auto decoder = make_decoder(format, data);
  if (!decoder) return std::unexpected(decoder.error());
  Decoder& d = **decoder;
  if (auto ok = validate_image_dimensions(d.width, d.height, "Image"); !ok) {
    return std::unexpected(ok.error());
  }
  // Widened to 64 bits before the first multiplication, since the product of 32-bit sides can
  // wrap. 20000 x 10000 at 4 bytes is 800000000 and refused; 10000 x 10000 is 400000000 and
  // passes. A product equal to the limit passes too.
  if (uint64_t{d.width} * d.height * d.native_bytes_per_pixel > kDecodeAllocationLimit) {
    return cannot_decode("Memory limit exceeded");
  }
  // A TIFF profile was already read by read_tiff_icc above; the other formats hand theirs out
  // through the decoder.
  if (format != ImageFormat::Tiff) {
    auto p = d.icc();
    if (!p) {
      // Some decoders already put this prefix on their message; adding it again would double it.
      if (p.error().starts_with("Invalid image ICC metadata: ")) return std::unexpected(p.error());
      return fail("Invalid image ICC metadata: " + p.error());
    }
    profile = std::move(*p);
  }
  auto pixels = d.decode();
  if (!pixels) return std::unexpected(pixels.error());
  auto frame = RgbaFrame::from_bytes(d.width, d.height, std::move(*pixels));
  if (!frame) return cannot_decode("decoder returned too few bytes");

  // A cICP chunk takes precedence over an embedded ICC profile: when one is present the profile is
  // not applied.
  if (cicp) {
    const std::optional<ColorSpace> source = cicp_source_space(*cicp);
    if (!source) return fail(std::string(kUnsupportedCicp));
    auto ok = convert_rgba_between_color_spaces(frame->pixels, color_space_byte(*source),
                                                color_space_byte(target));
    if (!ok) return std::unexpected(ok.error());
  } else if (auto ok = apply_embedded_icc_profile(frame->pixels, profile, target); !ok) {
    return std::unexpected(ok.error());
  }
  return std::move(*frame);
}

// The text after the last dot of the file name, without the dot: "a.tar.gz" gives "gz". A name
// that starts with its only dot (".png") or ends in a dot ("photo.") gives an empty string, which
// decode_image_file takes as no extension.
std::string extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

}  // namespace

// Tests the leading bytes and never returns Tga, for which there is no test here; such images are
// found by extension or by the caller's hint. Input that is too short for a signature does not
// match it, so an empty span gives nullopt.
std::optional<ImageFormat> image_format_from_signature(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return ImageFormat::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  if (starts_with(b, "GIF89a") || starts_with(b, "GIF87a")) return ImageFormat::Gif;
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return ImageFormat::WebP;
  // The explicit length keeps the NUL inside the signature; built from the bare literal, the view
  // would end before it.
  if (starts_with(b, std::string_view("MM\0*", 4)) ||
      starts_with(b, std::string_view("II*\0", 4))) {
    return ImageFormat::Tiff;
  }
  if (starts_with(b, "DDS ")) return ImageFormat::Dds;
  if (starts_with(b, "BM")) return ImageFormat::Bmp;
  if (starts_with(b, std::string_view("\0\0\1\0", 4))) return ImageFormat::Ico;
  if (starts_with(b, "#?RADIANCE")) return ImageFormat::Hdr;
  if (b.size() >= 12 && b[0] == 0 && b[1] == 0 && starts_with(b, "ftypavif", 4))
    return ImageFormat::Avif;
  if (b.size() >= 4 && b[0] == 0x76 && b[1] == 0x2F && b[2] == 0x31 && b[3] == 0x01)
    return ImageFormat::OpenExr;
  if (starts_with(b, "qoif")) return ImageFormat::Qoi;
  // 'P' and a digit from 1 to 7 is enough, which covers the pbm, pgm, ppm and pam extensions in
  // the table below.
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return ImageFormat::Pnm;
  if (starts_with(b, "farbfeld")) return ImageFormat::Farbfeld;
  return std::nullopt;
}

std::optional<ImageFormat> image_format_from_extension(std::string_view extension) {
  std::string e(extension);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Row {
    const char* ext;
    ImageFormat f;
  };
  static constexpr Row kRows[] = {
      {"png", ImageFormat::Png},     {"jpg", ImageFormat::Jpeg},  {"jpeg", ImageFormat::Jpeg},
      {"gif", ImageFormat::Gif},     {"webp", ImageFormat::WebP}, {"tif", ImageFormat::Tiff},
      {"tiff", ImageFormat::Tiff},   {"tga", ImageFormat::Tga},   {"dds", ImageFormat::Dds},
      {"bmp", ImageFormat::Bmp},     {"ico", ImageFormat::Ico},   {"hdr", ImageFormat::Hdr},
      {"exr", ImageFormat::OpenExr}, {"pbm", ImageFormat::Pnm},   {"pam", ImageFormat::Pnm},
      {"ppm", ImageFormat::Pnm},     {"pgm", ImageFormat::Pnm},   {"ff", ImageFormat::Farbfeld},
      {"avif", ImageFormat::Avif},   {"qoi", ImageFormat::Qoi},
  };
  for (const Row& r : kRows) {
    if (e == r.ext) return r.f;
  }
  return std::nullopt;
}

// The hint alone selects the format; the signature of the bytes is not consulted. An empty hint
// and an extension that maps to nothing both leave `format` unset and end in the same error.
std::expected<RgbaFrame, std::string> decode_image_with_limits(std::span<const uint8_t> bytes,
                                                               const FormatHint& hint,
                                                               ColorSpace target) {
  std::optional<ImageFormat> format;
  if (auto* f = std::get_if<ImageFormat>(&hint.value)) format = *f;
  if (auto* e = std::get_if<std::string>(&hint.value)) format = image_format_from_extension(*e);
  if (!format) return fail("Unknown image format");
  return decode_known(ImageInput::of(bytes), *format, target);
}

std::expected<std::pair<uint32_t, uint32_t>, std::string> read_image_dimensions(
    std::span<const uint8_t> bytes, ImageFormat format) {
  auto header = read_image_header(bytes, format);
  if (!header) return std::unexpected(header.error());
  return std::pair<uint32_t, uint32_t>{header->width, header->height};
}

// Creating the decoder is enough to learn the size. No limit is applied here, so a caller that
// goes on to allocate has to test the product itself.
std::expected<ImageHeader, std::string> read_image_header(std::span<const uint8_t> bytes,
                                                          ImageFormat format) {
  auto decoder = make_decoder(format, ImageInput::of(bytes));
  if (!decoder) return std::unexpected(decoder.error());
  const Decoder& d = **decoder;
  return ImageHeader{d.width, d.height, d.native_bytes_per_pixel};
}

namespace {

// A decoder of the bytes whose own buffer stays within the allocation limit.
Result<std::unique_ptr<Decoder>> decoder_within_allocation_limit(std::span<const uint8_t> bytes,
                                                                 ImageFormat format) {
  auto decoder = make_decoder(format, ImageInput::of(bytes));
  if (!decoder) return std::unexpected(decoder.error());
  const Decoder& d = **decoder;
  if (uint64_t{d.width} * d.height * d.native_bytes_per_pixel > kDecodeAllocationLimit) {
    return cannot_decode("Memory limit exceeded");
  }
  return decoder;
}

}  // namespace

// Shares the allocation test with check_image_decodes but never asks for cICP or ICC data, so a
// broken profile does not stop it.
std::expected<RgbaFrame, std::string> decode_image_unmanaged(std::span<const uint8_t> bytes,
                                                             ImageFormat format) {
  auto decoder = decoder_within_allocation_limit(bytes, format);
  if (!decoder) return std::unexpected(decoder.error());
  Decoder& d = **decoder;
  auto pixels = d.decode();
  if (!pixels) return std::unexpected(pixels.error());
  auto frame = RgbaFrame::from_bytes(d.width, d.height, std::move(*pixels));
  if (!frame) return cannot_decode("decoder returned too few bytes");
  return std::move(*frame);
}

std::expected<void, std::string> check_image_decodes(std::span<const uint8_t> bytes,
                                                     ImageFormat format) {
  auto decoder = decoder_within_allocation_limit(bytes, format);
  if (!decoder) return std::unexpected(decoder.error());
  return (*decoder)->check();
}

// Follows the colour branches of decode_known without calling decode(). The two have to stay in
// step, or an image could pass here and be refused later.
std::expected<void, std::string> check_image_colour_handling(std::span<const uint8_t> bytes,
                                                             ImageFormat format) {
  const ImageInput data = ImageInput::of(bytes);
  Profile profile;
  if (format == ImageFormat::Png) {
    auto c = read_png_cicp(bytes);
    if (!c) return std::unexpected(c.error());
    if (*c) {
      if (!cicp_source_space(**c)) return fail(std::string(kUnsupportedCicp));
      // As in decode_known, an accepted cICP settles the colours, so no profile is tried.
      return {};
    }
  } else if (format == ImageFormat::Tiff) {
    auto p = read_tiff_icc(data);
    if (!p) return std::unexpected(p.error());
    profile = std::move(*p);
  }
  if (format != ImageFormat::Tiff) {
    auto decoder = make_decoder(format, data);
    if (!decoder) return std::unexpected(decoder.error());
    auto p = (*decoder)->icc();
    if (!p) {
      if (p.error().starts_with("Invalid image ICC metadata: ")) return std::unexpected(p.error());
      return fail("Invalid image ICC metadata: " + p.error());
    }
    profile = std::move(*p);
  }
  // Pixels without a profile are taken as sRGB, which leaves nothing to refuse.
  if (!profile) return {};
  // One mid-grey pixel runs through the same conversion as the decoded image would.
  uint8_t pixel[4] = {128, 128, 128, 255};
  // The converted pixel is thrown away; what counts is whether the profile opens and a transform
  // can be built from it.
  return apply_embedded_icc_profile(pixel, profile, ColorSpace::DisplayP3);
}

std::expected<RgbaFrame, std::string> decode_image_file(const std::filesystem::path& path,
                                                        ColorSpace target) {
  // A name with a NUL byte names no file: opening it would open the shorter name before the
  // NUL while the format is still guessed from the whole name.
  if (base::path_holds_nul(path.native()))
    return fail("Failed to open image: " + std::string(std::strerror(EINVAL)));
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the regular-file
  // test below then refuses it. O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail("Failed to open image: " + std::string(std::strerror(errno)));
  // Closes the descriptor on each return from here on. decode_known finishes reading before this
  // destructor runs, so the file form may borrow the descriptor.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file that is
  // read below.
  if (::fstat(fd, &st) != 0)
    return fail("Failed to open image: " + std::string(std::strerror(errno)));
  // Only regular files: devices, pipes and folders are never read.
  if (!S_ISREG(st.st_mode)) return fail("Failed to open image: not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxImageFileBytes) {
    return fail("Failed to open image: file is larger than 2 GiB");
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  const ImageInput file{{}, fd, size};
  // Long enough for the longest signature tested, the 12 bytes of AVIF. A shorter file yields a
  // shorter span.
  uint8_t head[16];
  const int64_t head_len = file.read_at(0, head, sizeof head);
  if (head_len < 0) return fail("Failed to identify image: " + std::string(std::strerror(errno)));
  std::optional<ImageFormat> format =
      image_format_from_signature(std::span<const uint8_t>(head, static_cast<size_t>(head_len)));
  // The name counts only when the bytes say nothing: a PNG named "a.jpg" is decoded as PNG.
  if (!format) {
    if (std::string ext = extension_of(path); !ext.empty())
      format = image_format_from_extension(ext);
  }
  if (!format) return fail("Unknown image format");
  // TIFF and OpenEXR are read from the file as their readers ask.
  if (*format == ImageFormat::Tiff || *format == ImageFormat::OpenExr) {
    return decode_known(file, *format, target);
  }
  // Left uninitialised: only the bytes read are used.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::max<uint64_t>(size, 1)]);
  const int64_t got = file.read_at(0, buffer.get(), size);
  if (got < 0) return fail("Failed to identify image: " + std::string(std::strerror(errno)));
  // Uses the count actually read, not the size from fstat, because the file may have shrunk in
  // between.
  return decode_known(ImageInput::of({buffer.get(), static_cast<size_t>(got)}), *format, target);
}

// hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1. Calls after
// the first do nothing.
void ensure_openexr_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    Imf::setGlobalThreadCount(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  });
}

// For {10, 20, 30, 40, 50, 60, 70, 80} the result is {10, 40, 50, 80}. Red stands for the grey
// value, which holds when the three colour channels are equal; trailing bytes short of a pixel are
// dropped.
std::vector<uint8_t> collect_red_alpha_pairs(std::span<const uint8_t> rgba) {
  std::vector<uint8_t> out((rgba.size() / 4) * 2);
  for (size_t i = 0; i < rgba.size() / 4; ++i) {
    out[i * 2] = rgba[i * 4];
    out[i * 2 + 1] = rgba[i * 4 + 3];
  }
  return out;
}

// Converts in place. The profile's own colour model picks the transform: grey, RGB, or a refusal
// for anything else, such as CMYK.
std::expected<void, std::string> apply_embedded_icc_profile(
    std::span<uint8_t> pixels, const std::optional<std::vector<uint8_t>>& profile,
    ColorSpace target) {
  if (pixels.size() % 4 != 0) return fail("Colour conversion requires whole RGBA pixels");
  const uint8_t tb = color_space_byte(target);
  // Space byte 0 is sRGB, the assumed source when nothing is embedded.
  if (!profile) return convert_rgba_between_color_spaces(pixels, 0, tb);
  cmsHPROFILE src =
      cmsOpenProfileFromMem(profile->data(), static_cast<cmsUInt32Number>(profile->size()));
  if (src == nullptr) return fail("Malformed or unsupported image ICC profile");
  // Owns `src` from here, so the many returns below need no close call.
  IccProfile src_owner(src);
  // The colour model is the four characters at offsets 16 to 19 of an ICC header, so the view
  // below needs 20 bytes.
  if (profile->size() < 20) return fail("Unsupported image ICC colour model");
  const std::string_view space(reinterpret_cast<const char*>(profile->data() + 16), 4);
  const uint32_t n = static_cast<uint32_t>(pixels.size() / 4);
  if (space == "GRAY") {
    IccProfile dst = parse_fixed_sdr_icc_profile(tb);
    cmsHTRANSFORM xf = cmsCreateTransform(src, TYPE_GRAYA_8, dst.get(), TYPE_RGBA_8,
                                          INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    if (xf == nullptr) return fail("Unsupported grayscale ICC colour transform");
    // A grey profile needs one colour channel, so red and alpha go into a separate buffer as input
    // while the RGBA result overwrites `pixels`.
    std::vector<uint8_t> pairs = collect_red_alpha_pairs(pixels);
    if (n > 0) cmsDoTransform(xf, pairs.data(), pixels.data(), n);
    cmsDeleteTransform(xf);
    return {};
  }
  if (space == "RGB ") {
    auto fixed = fixed_sdr_icc_profile_bytes(tb);
    // A profile identical to the target's leaves the pixels untouched, which saves the work and
    // the rounding of a transform.
    if (fixed.size() == profile->size() &&
        std::equal(fixed.begin(), fixed.end(), profile->begin())) {
      return {};
    }
    IccProfile dst = parse_fixed_sdr_icc_profile(tb);
    cmsHTRANSFORM xf = cmsCreateTransform(src, TYPE_RGBA_8, dst.get(), TYPE_RGBA_8,
                                          INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    if (xf == nullptr) return fail("Unsupported RGB ICC colour transform");
    // Input and output may be the same buffer because both use four bytes a pixel.
    if (n > 0) cmsDoTransform(xf, pixels.data(), pixels.data(), n);
    cmsDeleteTransform(xf);
    return {};
  }
  return fail("Unsupported image ICC colour model");
}

}  // namespace quorvane::image
