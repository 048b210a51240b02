/*
 * Turns front-end calls for metered AI requests, source uploads and result imports into JSON
 * answers. The handlers read their arguments first and then hand the work to the blocking pool,
 * where input is checked locally before anything is sent and the service's reply is checked before
 * it is used. Both result imports open their reply through the same step, which settles id, status
 * and media type; after that an image is held whole in memory, while a video is streamed to a file
 * and hashed on the way. Errors travel as text inside std::unexpected from where they arise up to
 * the resolver. The handlers keep only a pointer to the services object, so it must outlive the
 * dispatcher's use of them.
 */
#include "commands/ai_credits/ai_commands.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "assets/asset_import.h"
#include "base/base64.h"
#include "commands/auth/backend_client.h"
#include "image/image_decode.h"
#include "json/record.h"
#include "project/extracted_files.h"
#include "shell/blocking_pool.h"
#include "video/probe.h"
#include "video/video_source/open_video_source.h"

namespace quorvane::commands::ai_credits {
namespace {

constexpr std::string_view kRequestNotAllowed = "AI_CREDITS_REQUEST_NOT_ALLOWED";
constexpr std::string_view kRequestTooLarge = "AI_CREDITS_REQUEST_TOO_LARGE";
constexpr std::string_view kInvalidSource = "AI_CREDITS_INVALID_SOURCE";
constexpr std::string_view kSourceTooLarge = "AI_CREDITS_SOURCE_TOO_LARGE";
constexpr std::string_view kSourceDimensions = "AI_CREDITS_SOURCE_DIMENSIONS";
constexpr std::string_view kInvalidAsset = "AI_CREDITS_INVALID_ASSET";
constexpr std::string_view kUnsupportedAsset = "AI_CREDITS_UNSUPPORTED_ASSET";
constexpr std::string_view kAssetImport = "AI_CREDITS_ASSET_IMPORT";
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
// The view takes its length from the literal's terminator, which works because the signature holds
// no zero byte; it is 8 bytes long. The first hex escape ends before the P, which is no hex digit.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

// `path` is `prefix`, an id, then `suffix`.
bool is_id_form(std::string_view path, std::string_view prefix, std::string_view suffix) {
  // The length test keeps prefix and suffix from sharing characters. "/v1/ai/jobs/cancel" has 18
  // characters and both starts with the 12 of "/v1/ai/jobs/" and ends with the 7 of "/cancel",
  // since they share a slash. Without the test the length 18 - 12 - 7 below would wrap around and
  // "cancel" would be taken for an id.
  if (!path.starts_with(prefix) || path.size() < prefix.size() + suffix.size() || !path.ends_with(suffix)) {
    return false;
  }
  // Nothing between prefix and suffix gives an empty id, and is_ai_id decides on that as on any
  // other text.
  return is_ai_id(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

// Takes only a number stored as an unsigned integer, so -1, 1.5 and "64" give nullopt. 4294967295
// passes and 4294967296 does not, which makes the caller's narrowing casts lossless.
std::optional<std::uint64_t> json_u32(const json::Value& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  const auto u = v.get<std::uint64_t>();
  if (u > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return u;
}

// Accepts the reply in two shapes: an object holding all five keys, where further keys are
// ignored, or an array of exactly five values in the same order. Anything else, or one value of
// the wrong type, gives nullopt; ranges and meaning are left to ai_credit_upload_source.
std::optional<AiCreditSource> read_ai_credit_source(const json::Value& v) {
  // Pointers into `v`, indexed in key order: 0 is the id, 1 and 2 the sides, 3 the media type, 4
  // the expiry. Both shapes fill the same slots, so the type checks below are written once.
  std::array<const json::Value*, 5> m{};
  if (v.is_object()) {
    const char* keys[] = {"inputAssetId", "width", "height", "mimeType", "expiresAt"};
    for (std::size_t i = 0; i < m.size(); ++i) {
      auto it = v.find(keys[i]);
      if (it == v.end()) return std::nullopt;
      m[i] = &*it;
    }
  } else if (v.is_array() && v.size() == 5) {
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = &v[i];
  } else {
    return std::nullopt;
  }
  auto width = json_u32(*m[1]);
  auto height = json_u32(*m[2]);
  auto expires = ai_json_i64(*m[4]);
  // Each type is settled before the get calls that follow, which would throw on a value that is
  // not a string.
  if (!m[0]->is_string() || !width || !height || !m[3]->is_string() || !expires) return std::nullopt;
  return AiCreditSource{m[0]->get<std::string>(), static_cast<std::uint32_t>(*width),
                        static_cast<std::uint32_t>(*height), m[3]->get<std::string>(), *expires};
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first, so 0xa7 becomes "a7" and 0x0a keeps its leading zero.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A media type a result import accepts and the file extension it is stored with.
struct AiAssetType {
  std::string_view media_type;
  std::string_view extension;
};
// Matching is exact and case-sensitive. The extension comes from this table rather than from the
// service, which is how "image/jpeg" ends up stored as "jpg".
constexpr AiAssetType kImageAssetTypes[] = {{"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/webp", "webp"}};
constexpr AiAssetType kVideoAssetTypes[] = {{"video/mp4", "mp4"}};

// A result asset whose reply head has arrived: the reply, its body unread, and the extension
// of its media type.
struct AiAssetReply {
  AiResponse reply;
  // Views a literal of the type tables, so it stays valid after the reply is gone.
  std::string_view extension;
};

struct AiAssetDownload {
  std::vector<std::uint8_t> bytes;
  std::string_view extension;
};

// The reply for a result asset: the id checked before anything is sent, the GET with a client
// of `timeout_secs`, a reply outside 2xx read for its code, the media type looked up in `types`
// before any byte of the body is read.
std::expected<AiAssetReply, std::string> open_ai_asset(const AiCreditServices& services, std::uint64_t timeout_secs,
                                                       std::span<const AiAssetType> types, std::string_view asset_id,
                                                       std::string_view expected_account_id) {
  // The id is pasted into the request path below without escaping, so only text that is_ai_id
  // accepts may get that far.
  if (!is_ai_id(asset_id)) return fail(kInvalidAsset);
  auto client = command_ai_http_client(services, timeout_secs);
  if (!client) return std::unexpected(std::move(client.error()));
  auto reply = send_managed_ai_request(services, *client, "GET", "/v1/ai/assets/" + std::string(asset_id) + "/content",
                                       std::nullopt, expected_account_id);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const std::uint16_t status = reply->status();
  if (status < 200 || status > 299) {
    // The reader is given the fixed path with ":id" in it, not the path that was requested. If it
    // finds a usable value in a reply outside 2xx, the call still fails, with kRequestFailed.
    auto answer = read_ai_credit_response(*reply, kAssetContentLogPath);
    return std::unexpected(answer ? std::string(kRequestFailed) : std::move(answer.error()));
  }
  // A missing or unreadable header gives an empty type, which matches no table entry and ends as
  // an unsupported asset.
  const std::string type = ai_media_type(*reply);
  const auto known = std::find_if(types.begin(), types.end(), [&](const AiAssetType& t) { return t.media_type == type; });
  if (known == types.end()) return fail(kUnsupportedAsset);
  return AiAssetReply{std::move(*reply), known->extension};
}

// The content of a result asset: its reply, then the whole body under `limit`.
std::expected<AiAssetDownload, std::string> download_ai_asset(const AiCreditServices& services,
                                                              std::uint64_t timeout_secs,
                                                              std::span<const AiAssetType> types,
                                                              std::uint64_t limit, std::string_view asset_id,
                                                              std::string_view expected_account_id) {
  auto asset = open_ai_asset(services, timeout_secs, types, asset_id, expected_account_id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  // The caller's limit is applied here, while the body is read; the reply head was accepted
  // without looking at a size.
  auto bytes = read_ai_response_body(asset->reply, limit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return AiAssetDownload{std::move(*bytes), asset->extension};
}

using Sha256Bytes = std::array<std::uint8_t, 32>;

// Uses the first 8 of the 32 digest bytes, which make 16 digits. The same id and content give the
// same name, so a repeated import aims at the same file.
std::string video_file_name_of_digest(std::string_view asset_id, const Sha256Bytes& digest) {
  return "quorvane-ai-" + std::string(asset_id) + "-" + hex(std::span(digest).first(8)) + ".mp4";
}

}  // namespace

// Compares whole paths, case-sensitively, so "/v1/ai/jobs?x=1" is refused: it equals no fixed path
// and lacks the slash of the id form. The source upload and asset content paths are not listed;
// those are reached through their own commands.
bool is_allowed_ai_request(std::string_view method, std::string_view path) {
  if (method == "GET") {
    for (std::string_view fixed : {"/v1/ai/jobs", "/v1/ai/wallet", "/v1/ai/ledger", "/v1/ai/consent",
                                   "/v1/ai/catalog", "/v1/ai/billing/offers"}) {
      if (path == fixed) return true;
    }
    // With an empty suffix everything after the prefix has to be the id.
    return is_id_form(path, "/v1/ai/jobs/", "") || is_id_form(path, "/v1/ai/billing/checkouts/", "");
  }
  if (method == "POST") {
    for (std::string_view fixed : {"/v1/ai/jobs", "/v1/ai/quotes", "/v1/ai/consent", "/v1/ai/billing/portal",
                                   "/v1/ai/billing/checkouts"}) {
      if (path == fixed) return true;
    }
    // "/v1/ai/jobs/J1/cancel" hands "J1" to is_ai_id. Cancelling is the only POST form that
    // carries an id.
    return is_id_form(path, "/v1/ai/jobs/", "/cancel");
  }
  return false;
}

std::expected<json::Value, std::string> ai_credit_request(const AiCreditServices& services,
                                                          std::string_view method, std::string_view path,
                                                          const std::optional<json::Value>& body,
                                                          std::string_view expected_account_id) {
  // Refused pairs stop here, before the body is serialised or the service is contacted.
  if (!is_allowed_ai_request(method, path)) return fail(kRequestNotAllowed);
  // Measures the serialised text, not the number of values: 65536 bytes pass, 65537 do not. A
  // missing body skips the test.
  if (body && body->dump().size() > kRequestBodyLimit) return fail(kRequestTooLarge);
  auto reply = dispatch_managed_ai_request(services, method, path, body, expected_account_id);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_ai_credit_response(*reply, path);
}

// The checks run from cheap to costly, so an oversized or mislabelled input is turned away before
// the full decode. The returned bytes are the decoded base64 as it came, never a re-encoded image.
std::expected<AiSourceImage, std::string> check_ai_source_image(std::string_view image_b64) {
  std::string_view text = image_b64;
  if (text.size() >= kDataUrlPrefix.size() && text.starts_with(kDataUrlPrefix)) {
    text.remove_prefix(kDataUrlPrefix.size());
  } else if (text.size() >= 5 && text.starts_with("data:")) {
    // A data URL of another type, or one without base64, is refused here. Text with no "data:" in
    // front is taken as bare base64.
    return fail(kInvalidSource);
  }
  // Measured after the prefix is gone. The limit is the base64 length of the largest file:
  // 20971520 bytes make 6990507 groups of 4 characters, which is 27962028. Empty text gets the
  // same code as text that is too long.
  if (text.empty() || text.size() > kSourceTextLimit) return fail(kSourceTooLarge);
  auto bytes = base::decode_base64_strict(text);
  if (!bytes) return fail(kInvalidSource);
  // Still needed after the text limit: 27962028 characters without padding decode to 20971521
  // bytes, one too many.
  if (bytes->size() > kSourceByteLimit) return fail(kSourceTooLarge);
  // The size is tested first because the view reads 8 bytes whatever the vector holds.
  if (bytes->size() < kPngSignature.size() ||
      std::string_view(reinterpret_cast<const char*>(bytes->data()), kPngSignature.size()) != kPngSignature) {
    return fail(kInvalidSource);
  }
  auto header = image::read_image_header(*bytes, image::ImageFormat::Png);
  if (!header) return fail(kInvalidSource);
  const auto in_range = [](std::uint32_t side) { return side >= kSourceMinSide && side <= kSourceMaxSide; };
  // Both ends are included: sides of 64 and 2048 pass, 63 and 2049 fail. Testing the header first
  // bounds the pixel buffer that the full decode has to fill.
  if (!in_range(header->width) || !in_range(header->height)) return fail(kSourceDimensions);
  // Only the outcome matters; the pixels are dropped. It catches a file whose header reads well
  // but whose image data does not decode.
  if (!image::decode_image_unmanaged(*bytes, image::ImageFormat::Png)) return fail(kInvalidSource);
  return AiSourceImage{std::move(*bytes), header->width, header->height};
}

// ordered_json writes the keys in the order they are added here, so moving these lines changes the
// text.
std::string ai_credit_source_json(const AiCreditSource& source) {
  nlohmann::ordered_json out;
  out["inputAssetId"] = source.input_asset_id;
  out["width"] = source.width;
  out["height"] = source.height;
  out["mimeType"] = source.mime_type;
  out["expiresAt"] = source.expires_at;
  return out.dump();
}

// Builds and sends its own request, as the body is raw PNG bytes where ai_credit_request carries
// JSON. It therefore takes the gate, fetches the session token and reacts to a 401 itself.
std::expected<AiCreditSource, std::string> ai_credit_upload_source(const AiCreditServices& services,
                                                                   std::string_view image_b64,
                                                                   std::string_view expected_account_id) {
  // Done before the gate is taken, so decoding a large image keeps nobody waiting and a bad one
  // causes no request.
  auto source = check_ai_source_image(image_b64);
  if (!source) return std::unexpected(std::move(source.error()));
  auto client = command_ai_http_client(services, kTransferTimeoutSecs);
  if (!client) return std::unexpected(std::move(client.error()));
  // Held until the function returns: base URL, token, upload and a clearing of the session after
  // 401 all fall under one hold. Other users of the gate wait for the whole transfer.
  auto gate = services.gate.lock_exclusive();
  auto base_url = services.backend_base_url();
  if (!base_url) return std::unexpected(std::move(base_url.error()));
  auto token = fetch_ai_session(services, *base_url, expected_account_id, *client);
  if (!token) return std::unexpected(std::move(token.error()));
  // Wipes the token text on every way out, early returns included. It is declared after `token`,
  // so it is destroyed first, while the string it refers to still exists.
  struct Wiped {
    std::string& text;
    ~Wiped() { auth::wipe_secret_text(text); }
  } wiped{*token};
  auto url = resolve_managed_ai_url(*base_url, kSourcesPath);
  if (!url) return std::unexpected(std::move(url.error()));
  // Tested before the token is placed in a header line. An unfit token is reported just like an
  // exchange that never got a reply: status 0 and kNetwork.
  if (!is_ai_header_value(*token)) return std::unexpected(map_ai_service_error(kSourcesPath, 0, std::string(kNetwork)));
  AiRequest request{.method = "POST",
                    .url = std::move(*url),
                    .headers = {"Authorization: Bearer " + *token, "Content-Type: image/png"},
                    .body = std::string(source->png.begin(), source->png.end()),
                    .has_body = true};
  auto reply = start_ai_exchange(*client, std::move(request));
  if (!reply) return std::unexpected(map_ai_service_error(kSourcesPath, 0, std::string(kNetwork)));
  // Comes before the body is read, so the session is cleared even if reading or parsing the reply
  // then fails.
  if (reply->status() == 401) services.session.clear();
  auto value = read_ai_credit_response(*reply, kSourcesPath);
  if (!value) return std::unexpected(std::move(value.error()));
  auto answer = read_ai_credit_source(*value);
  // The answer has to describe the image just sent: a valid id, the PNG type and the same two
  // sides. An expiry equal to the current time already counts as past.
  if (!answer || !is_ai_id(answer->input_asset_id) || answer->mime_type != "image/png" ||
      answer->width != source->width || answer->height != source->height ||
      answer->expires_at <= services.now()) {
    return fail(kInvalidResponse);
  }
  return std::move(*answer);
}

std::string ai_media_type(const AiResponse& response) {
  auto value = response.header("content-type");
  if (!value) return {};
  for (char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    // Accepts space to "~" and the tab. The whole value is looked at, so a bad character behind
    // the ";" empties the type too.
    if (!(u == '\t' || (u >= 32 && u <= 126))) return {};
  }
  // "image/png; q=1" gives "image/png". Without a ";" find returns npos and substr keeps the whole
  // value. Spaces and letter case stay, so "image/png ;" does not match a table entry.
  return std::string(value->substr(0, value->find(';')));
}

std::expected<assets::AssetMeta, std::string> ai_credit_import_asset(const AiCreditServices& services,
                                                                     const assets::AssetStore& store,
                                                                     std::string_view asset_id,
                                                                     std::string_view expected_account_id) {
  // Uses the standard timeout and holds the whole image in memory, up to kImageAssetLimit.
  auto download = download_ai_asset(services, kStandardTimeoutSecs, kImageAssetTypes, kImageAssetLimit, asset_id,
                                    expected_account_id);
  if (!download) return std::unexpected(std::move(download.error()));
  // By now the id has passed is_ai_id inside the download, so it can go into a file name as it is.
  std::string filename = "quorvane-ai-" + std::string(asset_id) + "." + std::string(download->extension);
  // The result becomes an image layer: one its decode refuses (an edge above its limit, colour
  // information it cannot convert) is refused here with the decode's message, so that no layer
  // is added whose every render fails.
  return assets::import_image_asset_bytes(store, std::move(download->bytes), std::move(filename));
}

// Hashes bytes already in memory. ai_credit_import_video computes the same digest piece by piece,
// and both names come from video_file_name_of_digest, so equal content is named equally by either
// route.
std::string ai_video_file_name(std::string_view asset_id, std::span<const std::uint8_t> bytes) {
  Sha256Bytes digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  return video_file_name_of_digest(asset_id, digest);
}

std::string ai_credit_video_import_json(const AiCreditVideoImport& result) {
  nlohmann::ordered_json out;
  out["videoId"] = result.video_id;
  out["videoPath"] = result.video_path;
  out["filename"] = result.filename;
  // Fixed, because "video/mp4" is the only type kVideoAssetTypes lets through.
  out["mime"] = "video/mp4";
  out["width"] = result.width;
  out["height"] = result.height;
  // JSON has no form for NaN or infinity, so a rate that is not finite goes out as null.
  out["fps"] = std::isfinite(result.fps) ? nlohmann::ordered_json(result.fps) : nlohmann::ordered_json(nullptr);
  out["frameCount"] = result.frame_count;
  out["metadata"] = video::video_metadata_json(result.metadata);
  out["byteLen"] = result.byte_len;
  // The path names a file of the user's temporary folder, whose name need not be UTF-8: its
  // unreadable bytes are replaced, so that a video already written and registered is answered.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<AiCreditVideoImport, std::string> ai_credit_import_video(const AiCreditServices& services,
                                                                       const AiVideoTarget& target,
                                                                       std::string_view asset_id,
                                                                       std::string_view expected_account_id) {
  auto asset = open_ai_asset(services, kTransferTimeoutSecs, kVideoAssetTypes, asset_id, expected_account_id);
  if (!asset) return std::unexpected(std::move(asset.error()));
  // The body goes to a temporary file in the folder and through the digest as it arrives; the
  // digest names the file once the body is whole and checked. Without a folder or after a
  // failed write the body is still read, so that its own failures come first.
  auto folder = target.folder ? target.folder() : project::generated_video_folder();
  // Empty means nothing can be stored: no folder, no temporary file, or a write that failed. The
  // download carries on regardless, and this is looked at again after the body has been checked.
  std::optional<project::FolderFileWriter> file;
  if (folder) {
    if (auto created = project::FolderFileWriter::create(*folder, "quorvane-ai-" + std::string(asset_id))) {
      file.emplace(std::move(*created));
    }
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // A failed allocation or setup only clears `hashing`; like an empty `file`, it is reported once
  // the body has been read.
  bool hashing = hash && EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) == 1;
  // Collects the first 12 bytes for the format check, since they may be spread over several
  // pieces.
  std::array<char, 12> head{};
  std::size_t head_size = 0;
  auto read = stream_ai_response_body(asset->reply, kVideoAssetLimit, [&](std::span<const std::uint8_t> piece) {
    // Pieces of 5 and 20 bytes copy 5 and then 7; from there on the room left is 0 and nothing
    // more is copied.
    const std::size_t take = std::min(head.size() - head_size, piece.size());
    std::memcpy(head.data() + head_size, piece.data(), take);
    head_size += take;
    // Once false it stays false, so a digest with a gap in it can never name a file.
    hashing = hashing && EVP_DigestUpdate(hash.get(), piece.data(), piece.size()) == 1;
    // Dropping the writer ends storing but not reading; later pieces still count towards the limit
    // and the head.
    if (file && !file->write(piece)) file.reset();
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // An MP4 opens with a box: 4 bytes of size, then its type, here "ftyp", then a 4-byte brand.
  // That makes 12 bytes the least that can be a valid start.
  if (head_size < 12 || std::string_view(head.data() + 4, 4) != "ftyp") return fail(kInvalidAsset);
  Sha256Bytes digest{};
  // The order matters: the digest is finished only when every update succeeded, and there is no
  // use for a name without a file.
  if (!file || !hashing || EVP_DigestFinal_ex(hash.get(), digest.data(), nullptr) != 1) return fail(kAssetImport);
  std::string filename = video_file_name_of_digest(asset_id, digest);
  // Gives the temporary file its final name, which could not be known before the last byte was
  // hashed.
  if (!file->commit(filename)) return fail(kAssetImport);
  // `folder` surely holds a value here, since `file` is only ever set under the test for it.
  const std::filesystem::path path = *folder / filename;
  std::string path_text = path.string();
  auto opened = video::video_source::open_video_source(target.store, target.sidecars, path_text);
  if (!opened) return fail(kAssetImport);
  // The frame rate and frame count are taken from the registered source, the sides from the
  // metadata of the opening. A source that cannot be found again fails the import.
  auto source = video::video_source::find_video_source(target.store, opened->id);
  if (!source) return fail(kAssetImport);
  // The frame count is loaded once from shared state, so the answer carries its value at this
  // moment. `read` holds the number of body bytes streamed.
  return AiCreditVideoImport{.video_id = opened->id,
                             .video_path = std::move(path_text),
                             .filename = std::move(filename),
                             .width = opened->meta.width,
                             .height = opened->meta.height,
                             .fps = source->frame_rate,
                             .frame_count = source->frame_count.load(),
                             .metadata = opened->meta,
                             .byte_len = *read};
}

void register_ai_credit_commands(shell::Dispatcher& dispatcher, const AiCreditCommandServices& s) {
  // The handlers capture this pointer and use it later on pool threads, so `s` must live as long
  // as commands can run.
  const AiCreditCommandServices* services = &s;
  using shell::Answer;
  using shell::CommandCall;
  using shell::CommandResult;
  using shell::Resolver;
  // Returns nothing, which lets a handler write "return fail_call(...)" to answer and stop in one
  // step.
  const auto fail_call = [](Resolver& resolver, std::string error) { resolver.resolve(std::unexpected(std::move(error))); };
  (void)dispatcher.register_deferred("ai_credit_request", [services, fail_call](CommandCall& call, Resolver resolver) {
    // Arguments are read here and moved into the job, because `call` is only a reference and the
    // job may run after this handler has returned. The first argument that fails gives the answer.
    auto method = call.text("method");
    if (!method) return fail_call(resolver, std::move(method.error()));
    auto path = call.text("path");
    if (!path) return fail_call(resolver, std::move(path.error()));
    auto body = call.optional_value("body");
    if (!body) return fail_call(resolver, std::move(body.error()));
    auto expected = call.text("expectedAccountId");
    if (!expected) return fail_call(resolver, std::move(expected.error()));
    // An explicit null is treated like an absent body. `body` is an expected around an optional,
    // and reset empties the inner optional, so the request goes out without a body.
    if (*body && (*body)->is_null()) body->reset();
    shell::answer_from_blocking_pool(
        std::move(resolver), [services, method = std::move(*method), path = std::move(*path),
                              body = std::move(*body), expected = std::move(*expected)]() -> CommandResult {
          auto value = ai_credit_request(services->client, method, path, body, expected);
          if (!value) return std::unexpected(std::move(value.error()));
          return Answer::from_value(*value);
        });
  });
  (void)dispatcher.register_deferred("ai_credit_upload_source", [services, fail_call](CommandCall& call,
                                                                                      Resolver resolver) {
    auto image = call.text("imageB64");
    if (!image) return fail_call(resolver, std::move(image.error()));
    auto expected = call.text("expectedAccountId");
    if (!expected) return fail_call(resolver, std::move(expected.error()));
    shell::answer_from_blocking_pool(std::move(resolver), std::string(kInvalidSource),
                                     [services, image = std::move(*image),
                                      expected = std::move(*expected)]() -> CommandResult {
                                       auto source = ai_credit_upload_source(services->client, image, expected);
                                       if (!source) return std::unexpected(std::move(source.error()));
                                       // Already serialised with its key order, so it is passed on
                                       // as text instead of as a value.
                                       return Answer::from_json_text(ai_credit_source_json(*source));
                                     });
  });
  // The two result imports take the same arguments and answer JSON text from the blocking pool.
  const auto register_import = [&dispatcher, services, fail_call](std::string_view name, auto import_text) {
    (void)dispatcher.register_deferred(
        name, [services, fail_call, import_text](CommandCall& call, Resolver resolver) {
          auto id = call.text("assetId");
          if (!id) return fail_call(resolver, std::move(id.error()));
          auto expected = call.text("expectedAccountId");
          if (!expected) return fail_call(resolver, std::move(expected.error()));
          shell::answer_from_blocking_pool(std::move(resolver), [services, import_text, id = std::move(*id),
                                                                 expected = std::move(*expected)]() -> CommandResult {
            // `import_text` was copied into the handler, as the argument of register_import is
            // gone by the time a command runs.
            auto text = import_text(*services, id, expected);
            if (!text) return std::unexpected(std::move(text.error()));
            return Answer::from_json_text(std::move(*text));
          });
        });
  };
  // Answers with the metadata of the stored asset; the image bytes themselves are not sent back.
  register_import("ai_credit_import_asset", [](const AiCreditCommandServices& services, const std::string& id,
                                               const std::string& expected) -> std::expected<std::string, std::string> {
    auto meta = ai_credit_import_asset(services.client, services.assets, id, expected);
    if (!meta) return std::unexpected(std::move(meta.error()));
    return json::to_text(*meta);
  });
  register_import("ai_credit_import_video", [](const AiCreditCommandServices& services, const std::string& id,
                                               const std::string& expected) -> std::expected<std::string, std::string> {
    auto imported = ai_credit_import_video(services.client, services.videos, id, expected);
    if (!imported) return std::unexpected(std::move(imported.error()));
    return ai_credit_video_import_json(*imported);
  });
}

void register_product_ai_credit_commands(shell::Dispatcher& dispatcher) {
  // Built once, on the first call, and kept until the program ends, which meets the lifetime that
  // register_ai_credit_commands needs. The video target leaves `sidecars` at its default and
  // `folder` empty, so imports fall back to project::generated_video_folder.
  static const AiCreditCommandServices services{
      .client = default_ai_credit_services(auth::managed_auth_credential_gate(), managed_ai_credit_session()),
      .assets = assets::managed_asset_store(),
      .videos = {.store = video::video_source::managed_video_source_store()},
  };
  register_ai_credit_commands(dispatcher, services);
}

}  // namespace quorvane::commands::ai_credits
