// The file dialogs of the framework commands "plugin:dialog|open" and "plugin:dialog|save".
//
// A call carries `options` {title, filters [{name, extensions}], multiple, directory,
// defaultPath}; the answer is the chosen path (open with `multiple`: a list of paths), or
// null when the user cancelled.
#pragma once

#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace quorvane::host {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  enum class Kind : std::uint8_t { open, save };
  Kind kind = Kind::open;
  std::string title;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::string default_path;
};

// The request of a call's `options` (absent or null: all defaults); an error names the
// member of the wrong type.
std::expected<DialogRequest, std::string> dialog_request(DialogRequest::Kind kind,
                                                         const json::Value* options);

class FileDialogs {
public:
  virtual ~FileDialogs() = default;
  // The answer as JSON: a path, a list of paths, or null (cancelled).
  virtual std::expected<json::Value, std::string> show(std::string_view window_label,
                                                       const DialogRequest& request) = 0;
};

// Answers taken from a queue that tests fill; an empty queue answers like a cancelled
// dialog. Every request is kept, newest last, for tests to read back.
class QueuedFileDialogs final : public FileDialogs {
public:
  std::expected<json::Value, std::string> show(std::string_view window_label,
                                               const DialogRequest& request) override;
  // Appends answers: a JSON list whose entries are paths, lists of paths or null.
  std::expected<void, std::string> push_answers(std::string_view json_text);
  std::vector<DialogRequest> requests() const;

private:
  mutable std::mutex mutex_;
  std::deque<json::Value> answers_;
  std::vector<DialogRequest> requests_;
};

}  // namespace quorvane::host
