// The check of a proposed creative document: structural walk, refused keys, strict read,
// list and name bounds, and the command's answers.
#include "commands/automation/creative_document.h"

#include <gtest/gtest.h>

#include <future>

#include "shell/dispatcher.h"

namespace quorvane::commands::automation {
namespace {

using json::Value;

// Takes one valid creative document, changes a single thing in a copy and compares the text the
// validator answers. error_of turns both outcomes into a string, with "ok" for a pass, so the
// expectations are plain comparisons. The tests also fix an order: the structural walk with its
// refused keys comes before the strict read, so a message that starts with the reader's prefix
// shows that the document got through the walk. The last test sends documents through the
// dispatcher as a command.
const char* kItem =
    R"({"kind":"effect","id":"e","type":"blur","enabled":true,"parameters":{"radius":2},"order":0})";
const char* kBinding =
    R"({"id":"b","enabled":true,"target":{"kind":"transport","action":"previousFrame"}})";
const char* kAnimation =
    R"({"id":"t","name":"Timeline","duration":10.0,"frameRate":30,"frameStep":1,"tracks":[],"createdAt":"c","updatedAt":"u"})";

// Tests plant their extra data in items[0].parameters, because it accepts keys the reader does not
// know, such as deep or many.
Value document() {
  Value d;
  d["items"] = Value::array({Value::parse(kItem)});
  d["animation"] = Value::parse(kAnimation);
  d["controlBindings"] = Value::array({Value::parse(kBinding)});
  d["name"] = "Look";
  return d;
}

// Takes its own copy, so a caller can change the same document further and pass it again; the
// large ones are moved in.
std::string error_of(Value d) {
  auto r = validate_creative_document(std::move(d));
  return r ? std::string("ok") : r.error();
}

// An array nested `levels` deep inside the given document member (the innermost value at
// depth levels + 1 below the member's own depth).
Value nested_arrays(size_t levels) {
  // Starts from one empty array and wraps it levels - 1 times, so 3 gives [[[]]]. A count of 0
  // gives the same as 1.
  Value v = Value::array();
  for (size_t i = 1; i < levels; ++i) v = Value::array({std::move(v)});
  return v;
}

TEST(CreativeDocument, AValidDocumentInEitherFormPasses) {
  EXPECT_EQ(error_of(document()), "ok");
  Value d = document();
  // The animation may be missing or null, unlike the name, whose absence the strict read reports.
  d.erase("animation");
  EXPECT_EQ(error_of(d), "ok");
  d["animation"] = nullptr;
  d["items"] = Value::array();
  d["controlBindings"] = Value::array();
  EXPECT_EQ(error_of(d), "ok");
  // The array form gives the members by position: items, animation, controlBindings, name.
  EXPECT_EQ(error_of(Value::array({Value::array(), nullptr, Value::array(), "Look"})), "ok");
}

TEST(CreativeDocument, StructuralBoundsOfDepthAndValues) {
  // The document is depth 0 and "parameters" of the item depth 3: the item's parameter
  // object holds arrays nested down to depth 64, then 65.
  for (size_t deepest : {64u, 65u}) {
    Value d = document();
    // The value of "deep" is at depth 4, so n arrays end at depth 4 + n - 1. For 64 that takes 61
    // arrays, for 65 it takes 62.
    d["items"][0]["parameters"]["deep"] = nested_arrays(deepest - 4 + 1);
    EXPECT_EQ(error_of(std::move(d)), deepest == 64 ? "ok" : "Creative document exceeds structural bounds")
        << deepest;
  }
  Value only_arrays = nested_arrays(65);  // 65 arrays: the innermost at depth 64
  // Within the depth bound, so it passes the walk and fails only in the read. rfind(text, 0) == 0
  // tests that the message starts with the text.
  EXPECT_EQ(error_of(only_arrays).rfind("Invalid creative document: ", 0), 0u);
  EXPECT_EQ(error_of(Value::array({nested_arrays(65)})), "Creative document exceeds structural bounds");

  // The document with its members counts 13 values; an extra numbers list brings it to
  // exactly 1,000,000, then one more.
  Value base = document();
  // Counted by a walk so that the boundary stays exact when document() changes. Containers count
  // as values and keys do not: the root 1, items 9, animation 9, controlBindings 7 and name 1 make
  // 27.
  size_t counted = 0;
  std::vector<const Value*> stack{&base};
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    ++counted;
    if (v->is_structured()) {
      for (const auto& c : *v) stack.push_back(&c);
    }
  }
  for (size_t total : {kCreativeDocumentMaxValues, kCreativeDocumentMaxValues + 1}) {
    Value d = base;
    Value numbers = Value::array();
    // The + 1 stands for the list itself. With 27 counted and a total of 1,000,000 the loop adds
    // 999,972 zeros, and 999,972 + 1 + 27 is the total.
    for (size_t i = 0; i + counted + 1 < total; ++i) numbers.push_back(0);
    d["items"][0]["parameters"]["many"] = std::move(numbers);
    EXPECT_EQ(error_of(std::move(d)), total == kCreativeDocumentMaxValues ? "ok" : "Creative document exceeds structural bounds")
        << total;
  }
}

TEST(CreativeDocument, RefusedKeysAtAnyDepthComeBeforeTheRead) {
  for (const char* key : {"__proto__", "constructor", "prototype"}) {
    Value d = document();
    // Indexing creates a and b as objects on the way. The key lands three levels below parameters,
    // so the walk must look beyond the members the reader knows.
    d["items"][0]["parameters"]["a"]["b"][key] = 1;
    EXPECT_EQ(error_of(std::move(d)), "Invalid creative document property") << key;
  }
  Value top = document();
  top["__proto__"] = 1;  // also an unexpected key, but the walk comes first
  EXPECT_EQ(error_of(std::move(top)), "Invalid creative document property");
  Value upper = document();
  // Keys are matched with their case, so this one passes as an ordinary parameter.
  upper["items"][0]["parameters"]["Prototype"] = 1;
  EXPECT_EQ(error_of(std::move(upper)), "ok");
}

TEST(CreativeDocument, TheStrictReadReportsTheReadersMessage) {
  Value extra = document();
  extra["title"] = "x";
  std::string e = error_of(extra);
  EXPECT_EQ(e.rfind("Invalid creative document: unknown field `title`, expected one of `items`, `animation`, "
                    "`controlBindings`, `name`", 0),
            0u)
      << e;
  Value missing = document();
  missing.erase("name");
  EXPECT_EQ(error_of(missing), "Invalid creative document: missing field `name`");
  EXPECT_EQ(error_of(Value::array({Value::array(), nullptr, Value::array()})).rfind("Invalid creative document: ", 0), 0u);
  EXPECT_NE(error_of(Value::array({Value::array(), nullptr, Value::array()})).find("struct CreativeDocument with 4 elements"),
            std::string::npos);
  // Five elements are refused as three are: the array form needs exactly four.
  EXPECT_NE(error_of(Value::array({Value::array(), nullptr, Value::array(), "n", 1})).find("fewer elements in array"),
            std::string::npos);
  EXPECT_EQ(error_of(Value("text")).rfind("Invalid creative document: ", 0), 0u);
  Value bad_item = document();
  // The kind is still a string, so it is the unknown value that the read refuses, not the type.
  bad_item["items"][0]["kind"] = "nothing";
  EXPECT_EQ(error_of(bad_item).rfind("Invalid creative document: ", 0), 0u);
}

TEST(CreativeDocument, BoundsOfListsAndName) {
  // The n entries are copies with one id, so the 4096 that pass also show that repeated ids are
  // not refused here.
  auto with_items = [](size_t n, const char* member, const char* one) {
    Value d = document();
    d[member] = Value::array();
    for (size_t i = 0; i < n; ++i) d[member].push_back(Value::parse(one));
    return d;
  };
  EXPECT_EQ(error_of(with_items(4096, "items", kItem)), "ok");
  EXPECT_EQ(error_of(with_items(4097, "items", kItem)), "Creative document exceeds supported bounds");
  EXPECT_EQ(error_of(with_items(4097, "controlBindings", kBinding)), "Creative document exceeds supported bounds");

  std::string name256;
  // In UTF-8 "é" takes two bytes, so this name has 256 characters in 512 bytes. It passes, so the
  // bound counts characters; one more "a" makes 257.
  for (int i = 0; i < 256; ++i) name256 += "é";
  struct Case {
    std::string name;
    const char* error;
  } cases[] = {
      {name256, "ok"},
      {name256 + "a", "Creative document exceeds supported bounds"},
      {"   \t ", "Creative document exceeds supported bounds"},
      {"\u3000", "Creative document exceeds supported bounds"},  // ideographic space
      {"", "Creative document exceeds supported bounds"},
      {" a ", "ok"},
  };
  for (const auto& c : cases) {
    Value d = document();
    d["name"] = c.name;
    EXPECT_EQ(error_of(d), c.error) << c.name;
  }

  Value tracks = document();
  // A complete track, so that the strict read accepts it and only the number of tracks can be
  // refused.
  Value track = Value::parse(R"({"id":"tr","effectId":"e","parameterPath":"radius","keyframes":[]})");
  tracks["animation"]["tracks"] = Value::array();
  for (int i = 0; i < 4097; ++i) tracks["animation"]["tracks"].push_back(track);
  EXPECT_EQ(error_of(tracks), "Creative animation exceeds supported bounds");
  // Back to 4096 tracks, the largest number accepted.
  tracks["animation"]["tracks"].erase(0);
  EXPECT_EQ(error_of(tracks), "ok");
}

TEST(CreativeDocument, TheCommandAnswersNullOrTheText) {
  shell::Dispatcher dispatcher;
  register_creative_document_commands(dispatcher);
  // Waits on the future until the resolver has run, so the command may answer from another thread.
  auto invoke = [&](std::string args) {
    std::promise<shell::CommandResult> done;
    auto fut = done.get_future();
    shell::Invoke call{"validate_mcp_creative_document", "main", std::move(args),
                       shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    // True means that the command was found, even when it then refuses its arguments; the refusal
    // arrives through the resolver.
    EXPECT_TRUE(dispatcher.dispatch_command(call));
    return fut.get();
  };
  auto ok = invoke(Value{{"document", document()}}.dump());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->json, "null");
  Value bad = document();
  bad["name"] = " ";
  auto refused = invoke(Value{{"document", bad}}.dump());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Creative document exceeds supported bounds");
  // Without a "document" argument the call fails as well; its wording is left open.
  EXPECT_FALSE(invoke("{}"));
}

}  // namespace
}  // namespace quorvane::commands::automation
