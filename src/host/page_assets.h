// The page files a host serves: each path maps to its bytes, MIME type and the
// Content-Security-Policy sent with it. The front end's embedded asset table implements this;
// tests embed pages of their own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::host {

struct PageFile {
  std::string_view bytes;             // valid while `owner` is held, or for the table's life
  std::shared_ptr<const void> owner;  // holds bytes made for this request (decompressed)
  std::string mime_type;
  std::string content_security_policy;  // empty: none sent (a page's may carry a nonce)
};

class PageAssets {
public:
  virtual ~PageAssets() = default;
  // `path` is the request path as sent (its escapes not decoded), without query and fragment;
  // "/" already mapped to "/index.html".
  virtual std::optional<PageFile> find(std::string_view path) const = 0;
};

// A fixed table of files, for embedded pages.
class StaticPageAssets final : public PageAssets {
public:
  struct Entry {
    std::string path;
    std::string mime_type;
    std::string bytes;
  };
  StaticPageAssets(std::vector<Entry> entries, std::string content_security_policy);
  std::optional<PageFile> find(std::string_view path) const override;

private:
  std::vector<Entry> entries_;
  std::string csp_;
};

// Maps a request path to the page file path: "" and "/" name "/index.html".
std::string_view page_path(std::string_view request_path);

// MIME type by file extension, for tables built from file names.
std::string_view mime_type_for(std::string_view path);

}  // namespace quorvane::host
