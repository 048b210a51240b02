#pragma once
// Stock photos and videos: searches go to the maker's backend with the saved sign-in, which
// answers with the results; downloads go straight to the stock library's own hosts, limited
// to a fixed set of URL shapes, and land as new files in "stock-media" in the
// application-data folder.
//
// The library's hosts and the rules of its connections are settings (`StockMediaSettings`)
// that the program takes from the build only; tests build their own that point at a fake.
// The saved sign-in's refresh token goes only into the body of the search request: never
// into an address, a header, a log line, an error or an answer, and the request body is
// wiped once sent.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/auth/auth_store.h"
#include "commands/http/http_transfer.h"
#include "json/value.h"
#include "platform/folders.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::stock_media {

enum class StockMediaKind { photo, video };

// The search filters as the front end sends them; absent members are left out when written.
struct StockSearchFilters {
  std::optional<std::string> order;
  std::optional<bool> editorsChoice;
  std::optional<std::uint32_t> minWidth;
  std::optional<std::uint32_t> minHeight;
  std::optional<std::string> orientation;
  std::optional<std::string> color;
  std::optional<std::string> videoType;
};

struct StockSearchArgs {
  StockMediaKind kind = StockMediaKind::photo;
  std::string query;
  std::optional<std::string> category;
  std::uint32_t page = 1;
  StockSearchFilters filters;
};

struct StockDownloadArgs {
  std::string url;
  StockMediaKind kind = StockMediaKind::photo;
  std::uint64_t id = 0;
};

// Where downloads may come from: a media host serving "/photo/" and "/video/" and a web
// host serving "/get/", both over https on the default port; the connections of the search
// and the downloads follow `connection`. The defaults are the build's.
struct StockMediaSettings {
  std::string scheme = "https";
  std::string media_host = "cdn.pixabay.com";
  std::string web_host = "pixabay.com";
  std::optional<std::uint16_t> port;  // none: the scheme's default port only
  http::ConnectionPolicy connection;  // system CAs, public addresses only
};

// What the two commands use from outside; tests give their own folders and addresses.
struct StockMediaServices {
  platform::EnvLookup env = platform::process_env();  // folders and the saved sign-in
  StockMediaSettings settings;
};

std::string_view serialize_stock_media_kind(StockMediaKind kind);
std::string serialize_stock_search_filters(const StockSearchFilters& filters);
// The request body sent to the backend (compact JSON).
std::string stock_search_request_body(const StockSearchArgs& args, std::string_view refresh_token);

bool is_allowed_stock_media_url(std::string_view url, const StockMediaSettings& settings);

// The backend's JSON reply, unchanged, as compact text.
std::expected<std::string, std::string> search_stock_media(const StockSearchArgs& args,
                                                           const StockMediaServices& services);
// The absolute path of the saved file. Until the body is whole it is written to a hidden
// partial file beside the saved one (".", the saved name, ".tmp"), held locked (`flock`) up
// to its rename to the saved name; each download first removes the partial files nobody
// holds, which downloads cut off by a crash or a kill left behind.
std::expected<std::string, std::string> download_stock_media(const StockDownloadArgs& args,
                                                             const StockMediaServices& services);

// Stops the downloads that run now, as the end of the editor does: each ends at once with
// "Stock media download was interrupted." and leaves no file. Later downloads run as usual.
void stop_stock_media_downloads();

void register_stock_media_commands(shell::Dispatcher& dispatcher, StockMediaServices services = {});

}  // namespace quorvane::commands::stock_media
