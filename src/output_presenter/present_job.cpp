/*
 * Renders the two error types of the job interface as text. Enqueue refusals get a compact debug
 * form, with any message quoted and escaped; command failures get a readable sentence, or the
 * stored message for the failed kind.
 */
#include "output_presenter/present_job.h"

#include <fmt/format.h>

namespace quorvane::output_presenter {

namespace {

// A quoted, escaped string as a derived debug form writes it.
std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, so that UTF-8 bytes from 0x80 up do not turn negative, pass the control
  // character test and get escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string WindowsPresentEnqueueError::debug_text() const {
  switch (kind) {
    case Kind::queue_full: return "QueueFull";
    case Kind::closed: return "Closed";
    case Kind::wrong_owner: return "WrongOwner";
    case Kind::non_increasing_sequence:
      return fmt::format("NonIncreasingSequence {{ last_accepted: {} }}", last_accepted);
    case Kind::invalid_frame: return "InvalidFrame(" + debug_quoted(message) + ")";
  }
  // Reached only for a kind outside the enumerators.
  return "InvalidFrame";
}

std::string WindowsPresenterCommandError::text() const {
  switch (kind) {
    case Kind::closed: return "Windows Canvas Output presenter is closed";
    case Kind::wrong_owner: return "Windows Canvas Output presenter owner does not match";
    case Kind::unsupported_mode: return "Windows presenter mode does not support this command";
    case Kind::not_accepted:
      return fmt::format("requested sequence was not accepted; last accepted is {}", last_accepted);
    case Kind::wait_timed_out: return "Windows Canvas Output presenter wait timed out";
    case Kind::failed: return message;
  }
  return message;
}

}  // namespace quorvane::output_presenter
