/*
 * Builds the policy header and the response for a page request. serve_asset resolves the path,
 * unpacks the body and, for HTML only, takes a new directive list from base_policy, adds hashes
 * and perhaps a nonce to it, and flattens it with policy_text as the last step. The list is local
 * to the call, so one response's nonce never reaches another's header.
 */
#include "appconfig/content_policy.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <stdexcept>

#include "appconfig/settings.h"
#include "logging/log.h"

namespace quorvane::appconfig {

namespace {
constexpr std::string_view kPageServerTarget = "quorvane::page_server";
}  // namespace

// serve_asset finds "script-src" and "style-src" by name; if either were renamed or dropped here,
// its hashes or nonce would be lost without an error. "base-uri", "form-action" and
// "frame-ancestors" do not fall back to "default-src", so they have to be listed.
std::vector<Directive> base_policy(BuildKind kind) {
  const bool dev = kind == BuildKind::Development;
  const std::string ipc(hosts::kIpcOrigin), asset(hosts::kAssetOrigin);
  std::vector<Directive> p;
  p.push_back({"base-uri", {"'none'"}});
  if (dev) {
    p.push_back({"connect-src",
                 {"'self'", "ipc:", ipc, std::string(hosts::kDevHttpOrigin),
                  std::string(hosts::kDevWsOrigin)}});
  } else {
    p.push_back({"connect-src", {"'self'", "ipc:", ipc}});
  }
  p.push_back({"default-src", {"'self'"}});
  p.push_back({"font-src", {"'self'", "data:"}});
  p.push_back({"form-action", {"'none'"}});
  p.push_back({"frame-ancestors", {"'none'"}});
  if (dev) {
    p.push_back(
        {"img-src",
         {"'self'", "data:", "blob:", "asset:", asset, std::string(hosts::kModelFileHost),
          std::string(hosts::kModelThumbnailHost)}});
    p.push_back({"media-src", {"'self'", "data:", "blob:", "asset:", asset}});
  } else {
    p.push_back({"img-src",
                 {"'self'", "data:", "blob:", "asset:", asset, std::string(hosts::kStockFileHost),
                  std::string(hosts::kStockWebSite), std::string(hosts::kModelFileHost),
                  std::string(hosts::kModelThumbnailHost)}});
    p.push_back(
        {"media-src",
         {"'self'", "data:", "blob:", "asset:", asset, std::string(hosts::kStockFileHost)}});
  }
  p.push_back({"object-src", {"'none'"}});
  if (dev) {
    p.push_back({"script-src", {"'self'", "'unsafe-eval'"}});
  } else {
    p.push_back({"script-src", {"'self'"}});
  }
  p.push_back({"style-src", {"'self'", "'unsafe-inline'"}});
  p.push_back({"worker-src", {"'self'", "blob:"}});
  return p;
}

std::string policy_text(const std::vector<Directive>& policy) {
  std::string out;
  for (const Directive& d : policy) {
    // The separator goes before each directive but the first, giving "base-uri 'none'; default-src
    // 'self'" with no trailing "; ".
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

std::string make_nonce() {
  unsigned char raw[16];
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped. A
  // negative result throws, so a partly filled buffer is never encoded.
  while (filled < sizeof raw) {
    const ssize_t n = getrandom(raw + filled, sizeof raw - filled, 0);
    if (n < 0) throw std::runtime_error("getrandom failed");
    filled += static_cast<std::size_t>(n);
  }
  // 16 bytes encode to 24 characters plus a NUL, which fits in 32; the returned length, 24, leaves
  // the NUL out.
  unsigned char b64[32] = {};
  const int n = EVP_EncodeBlock(b64, raw, sizeof raw);
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

std::optional<AssetResponse> serve_asset(const EmbeddedAssets& assets,
                                         std::string_view request_path, BuildKind kind) {
  const std::optional<ResolvedAsset> resolved = resolve_asset(assets.table, request_path);
  if (!resolved) return std::nullopt;
  if (resolved->fallback) {
    QV_DEBUG(kPageServerTarget, "request path answered by a fallback",
             {"path", logging::quoted(request_path)}, {"served", resolved->key});
  }
  auto body = decompress_asset(*resolved->entry);
  if (!body) return std::nullopt;

  AssetResponse response;
  response.key = resolved->key;
  response.body = std::move(*body);
  // Type and policy follow the key that answered, not the requested path, so a fallback page still
  // gets its policy.
  response.content_type = std::string(mime_type_for(resolved->key));
  if (resolved->key.ends_with(".html")) {
    std::vector<Directive> policy = base_policy(kind);
    for (Directive& d : policy) {
      if (d.name != "script-src") continue;
      // Hashes are appended as they stand and must already carry their CSP quotes.
      for (std::string_view h : assets.script_hashes) d.sources.emplace_back(h);
      if (const PageScripts* page = find_page_scripts(assets.pages, resolved->key)) {
        for (std::string_view h : page->inline_script_hashes) d.sources.emplace_back(h);
      }
    }
    if (response.body.find(kStyleNoncePlaceholder) != std::string::npos) {
      const std::string nonce = make_nonce();
      std::size_t at = 0;
      while ((at = response.body.find(kStyleNoncePlaceholder, at)) != std::string::npos) {
        response.body.replace(at, kStyleNoncePlaceholder.size(), nonce);
        // Continues after the inserted nonce; every placeholder in the page gets the same value,
        // the one named in the header.
        at += nonce.size();
      }
      for (Directive& d : policy) {
        if (d.name == "style-src") d.sources.push_back("'nonce-" + nonce + "'");
      }
    }
    response.content_security_policy = policy_text(policy);
  }
  return response;
}

}  // namespace quorvane::appconfig
