// The legal-consent record: what start-up accepts, and what set_legal_consent writes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

#include "commands/legal_consent.h"
#include "support/temp_dir.h"

namespace quorvane::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Binary mode keeps line ends as they are, so comparisons see the exact bytes. A file that cannot
// be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Consent needs exactly one JSON value with a version that is a string and not blank. The time may
// be missing or null but not of another type, and unknown members are ignored, while a known
// member named twice spoils the record.
TEST(LegalConsentRead, Table) {
  struct Case {
    std::string text;
    bool consent;
  };
  const std::vector<Case> cases = {
      {R"({"accepted_version":"2.1","accepted_at":"2025-03-14T09:26:53.5+00:00"})", true},
      {R"({"accepted_version":"7"})", true},                                  // no accepted_at
      {R"({"accepted_version":"7","accepted_at":null})", true},               // null time
      {R"({"accepted_version":"7","extra":[1,{"a":2}],"more":true})", true},  // other members
      {"\n\t  {\"accepted_version\":\"7\"}  \r\n", true},                     // white space around
      {"\xe3\x80\x80{\"accepted_version\":\"7\"}\xc2\xa0", true},             // Unicode white space
      {R"(["7"])", true},                                                     // positional form
      {R"(["7","2025-03-14T09:26:53+00:00"])", true},
      {R"({"accepted_version":" \u3000 "})", false},  // blank after trimming
      {R"({"accepted_version":"   "})", false},
      {R"({"accepted_version":""})", false},
      {R"({"accepted_version":7})", false},                             // not a string
      {R"({"accepted_at":"2025-03-14T09:26:53+00:00"})", false},        // version missing
      {R"({"accepted_version":"7","accepted_at":5})", false},           // wrong type of time
      {R"({"accepted_version":"1","accepted_version":"2"})", false},    // named twice
      {R"({"accepted_version":"1"} {"accepted_version":"2"})", false},  // second value
      {R"({"accepted_version":"1"} x)", false},                         // trailing text
      {R"({"accepted_version":"1")", false},                            // bad syntax
      {"", false},
      {" \n\t ", false},
      {"\xef\xbb\xbf{\"accepted_version\":\"7\"}", false},  // a byte-order mark is no white space
      {"{\"accepted_version\":\"7\xff\"}", false},          // not UTF-8
      {"[]", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(consent_from_text(c.text), c.consent) << c.text;
  }
}

TEST(LegalConsentRead, MissingFileOrFolderIsNoConsent) {
  testing::TempDir dir;
  EXPECT_FALSE(read_legal_consent_file(dir / "legal_consent.json"));
  // Takes the place of the process environment, so the test leaves the user's own configuration
  // alone. The two variables name different folders, and the path checked below shows that
  // XDG_CONFIG_HOME wins over HOME.
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_CONFIG_HOME") return (dir / "config").string();
    if (name == "HOME") return dir.path().string();
    return std::nullopt;
  };
  EXPECT_FALSE(read_legal_consent(env));
  // Not even the config folder exists at this point, so the call has to create the folders before
  // it can write the record.
  ASSERT_TRUE(set_legal_consent("4", env));
  EXPECT_TRUE(fs::exists(dir / "config" / "com.quorvane.editor" / "legal_consent.json"));
  EXPECT_TRUE(read_legal_consent(env));
}

TEST(LegalConsentTime, FractionHasOnlyTheDigitsItNeeds) {
  sys_seconds base = sys_days{2025y / March / 14} + hours(9) + minutes(26) + seconds(53);
  struct Case {
    nanoseconds frac;
    const char* text;
  };
  // The fraction gets no digits, three, six or nine, whichever is the shortest that loses nothing.
  // So 589 ms gives .589, while 589793200 ns does not fit in six digits and is written with all
  // nine, trailing zeros included.
  for (Case c : {Case{nanoseconds(0), "2025-03-14T09:26:53+00:00"},
                 Case{milliseconds(589), "2025-03-14T09:26:53.589+00:00"},
                 Case{microseconds(589793), "2025-03-14T09:26:53.589793+00:00"},
                 Case{nanoseconds(589793200), "2025-03-14T09:26:53.589793200+00:00"},
                 Case{nanoseconds(1), "2025-03-14T09:26:53.000000001+00:00"}}) {
    // C++ has no implicit conversion to a coarser duration, so the cast is needed where the system
    // clock ticks in more than a nanosecond. The 1 ns case relies on a clock that resolves single
    // nanoseconds.
    EXPECT_EQ(format_accepted_at(system_clock::time_point(base) +
                                 duration_cast<system_clock::duration>(c.frac)),
              c.text);
  }
}

// Each test gets its own temporary folder, and write() supplies both the config folder and the
// time, so results do not depend on the environment.
class LegalConsentWrite : public ::testing::Test {
protected:
  // Neither a nor b exists at first, so the first write has to create the whole chain of folders.
  fs::path folder() const { return dir_ / "a" / "b" / "com.quorvane.editor"; }
  // The folder is passed as a callback that can also report a failure. This lets
  // write_legal_consent look at the version before it asks for a path.
  std::expected<void, std::string> write(std::string_view version,
                                         system_clock::time_point now = system_clock::now()) {
    return write_legal_consent(
        version, [&] { return std::expected<fs::path, std::string>(folder()); }, now);
  }
  testing::TempDir dir_;
};

TEST_F(LegalConsentWrite, WritesPrettyRecordInMissingFolder) {
  sys_seconds t = sys_days{2025y / March / 14} + hours(9) + minutes(26) + seconds(53);
  // The version is trimmed before it is stored, and 5 ms has to come out as .005 with its leading
  // zeros.
  ASSERT_TRUE(write("  2.1 \n", system_clock::time_point(t) + milliseconds(5)));
  // The comparison is byte for byte: an indent of two spaces, the version before the time, and no
  // line end after the closing brace.
  EXPECT_EQ(read_text(folder() / "legal_consent.json"),
            "{\n  \"accepted_version\": \"2.1\",\n  \"accepted_at\": "
            "\"2025-03-14T09:26:53.005+00:00\"\n}");
  EXPECT_TRUE(read_legal_consent_file(folder() / "legal_consent.json"));
}

TEST_F(LegalConsentWrite, EscapesAndReadsBackUnchanged) {
  // The version mixes a quote, a backslash and UTF-8 characters of two and three bytes. The first
  // two must be escaped in the file, and reading the record must give back the same bytes.
  std::string version = "v\"1\\2 \xc3\xa9t\xc3\xa9 \xe6\x97\xa5";
  ASSERT_TRUE(write(version));
  std::string text = read_text(folder() / "legal_consent.json");
  EXPECT_NE(text.find(R"("v\"1\\2 )"), std::string::npos) << text;
  auto record = json::from_text<LegalConsentRecord>(text);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->accepted_version, version);
}

TEST_F(LegalConsentWrite, SecondCallReplacesRecord) {
  // The two times lie a year apart, so a time left over from the first record would show in the
  // second.
  ASSERT_TRUE(write("1", system_clock::time_point(sys_days{2024y / January / 1})));
  ASSERT_TRUE(write("2", system_clock::time_point(sys_days{2025y / January / 1})));
  auto record = json::from_text<LegalConsentRecord>(read_text(folder() / "legal_consent.json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->accepted_version, "2");
  EXPECT_EQ(record->accepted_at, "2025-01-01T00:00:00+00:00");
  // Only the record is left in the folder: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(LegalConsentWrite, BlankVersionTouchesNothing) {
  // A record is written first so that the end of the test can show that the refused calls left it
  // byte for byte as it was.
  ASSERT_TRUE(write("1"));
  std::string before = read_text(folder() / "legal_consent.json");
  bool resolved = false;
  for (const char* blank : {"", "   ", "\t\r\n", "\xe3\x80\x80"}) {
    // This callback notes that it was called. The version check has to come before it, or a blank
    // version could already cause a folder to be looked up and created.
    auto r = write_legal_consent(blank, [&] {
      resolved = true;
      return std::expected<fs::path, std::string>(folder());
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "legal consent version must not be empty");
  }
  EXPECT_FALSE(resolved) << "no folder is resolved for a blank version";
  EXPECT_EQ(read_text(folder() / "legal_consent.json"), before);
}

TEST_F(LegalConsentWrite, FailuresCarryTheirPrefixes) {
  // The three parts of this test fail at successive stages, resolving the folder, creating it and
  // writing the record, and each stage puts its own prefix before the cause.
  auto r = write_legal_consent(
      "1", [] { return std::expected<fs::path, std::string>(std::unexpected("no home")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not resolve app config dir: no home");

  // The temporary stream is closed at the end of this statement, so a plain file is on disk when
  // the next call tries to create a folder beneath it, which cannot work.
  std::ofstream(dir_ / "file") << "x";
  r = write_legal_consent(
      "1", [&] { return std::expected<fs::path, std::string>(dir_ / "file" / "sub"); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not create app config dir: ")) << r.error();

  // A folder where the record should be: the write fails and nothing is replaced.
  fs::create_directories(folder() / "legal_consent.json");
  r = write("1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not write consent flag: ")) << r.error();
  EXPECT_TRUE(fs::is_directory(folder() / "legal_consent.json"));
}

}  // namespace
}  // namespace quorvane::commands
