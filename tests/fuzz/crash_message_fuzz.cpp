// deps: qv_crash
// max_len: 1024
// libFuzzer target for the crash companion's packet reader: any packet is read as the hello
// and as a later message without a crash; a hello or tag that reads has its texts ended
// within their arrays, and only a packet of a message's exact size and magic is that message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <variant>

#include "crash/protocol.h"
#include "fuzz/fuzz_checks.h"

namespace {

template <size_t N>
bool ended(const char (&text)[N]) {
  return std::memchr(text, '\0', N) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::crash;
  using fuzz_checks::require;
  const std::span<const char> packet(reinterpret_cast<const char*>(data), size);
  if (auto hello = read_hello_packet(packet)) {
    require(size == sizeof(HelloMessage), "a hello is a whole HelloMessage");
    require(ended(hello->session_id) && ended(hello->session_started), "hello texts end");
  }
  auto message = read_editor_packet(packet);
  if (auto* tag = std::get_if<TagMessage>(&message)) {
    require(size == sizeof(TagMessage) && tag->magic == kTagMagic, "a tag is a whole TagMessage");
    require(ended(tag->key) && ended(tag->value), "tag texts end");
  } else if (auto* crash = std::get_if<CrashMessage>(&message)) {
    require(size == sizeof(CrashMessage) && crash->magic == kCrashMagic,
            "a crash report is a whole CrashMessage");
  }
  return 0;
}
