/*
 * Exercises the building blocks shared by bundles and tickets: the budget for count and size, file
 * names, type detection, reading from disk and zip writing. Budget tests charge one running total
 * and check that a refusal changes nothing. Name and type tests compare tables of inputs with
 * exact results. Reading and zip tests work in a temporary folder, and the archive is checked with
 * the zipinfo and unzip programs. The read tests depend on Linux paths under /dev and /proc.
 */
#include "commands/support/support_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace quorvane::commands::support {
namespace {

namespace fs = std::filesystem;

// Just the leading signature bytes: type detection looks at the start of the data and needs no
// whole picture.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kJpeg("\xff\xd8\xff\xe0", 4);
const std::string kTicketSizeText =
    "Selected attachments exceed the 20 MiB upload limit. Deselect project media and try again.";

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(SupportBudget, CountBeforeSizeAndExactLimits) {
  std::vector<SupportFile> set;
  AttachmentBudget ticket(SupportMode::ticket);
  // Ten files of 8 bytes come to 80 bytes, far below the size limit, so the refusal of the
  // eleventh can come from the count alone.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(add_support_file(set, ticket, "s" + std::to_string(i) + ".png", kPng));
  EXPECT_EQ(add_support_file(set, ticket, "more.png", kPng).error(), kTicketFileCountMessage);
  EXPECT_EQ(charge_attachment_budget(ticket, 0).error(), kTicketFileCountMessage);  // even an empty one
  EXPECT_EQ(set.size(), 10u);

  // A new budget, because the first one is full by count and would hide the size message.
  AttachmentBudget sized(SupportMode::ticket);
  EXPECT_TRUE(charge_attachment_budget(sized, kTicketSizeLimit - 1));
  EXPECT_TRUE(charge_attachment_budget(sized, 1));
  EXPECT_EQ(sized.remaining(), 0u);
  // limit - 1 plus 1 reaches the limit exactly and is allowed; one byte more is not. The refused
  // charge leaves total and count as they were, so a caller can go on using the budget.
  EXPECT_EQ(charge_attachment_budget(sized, 1).error(), kTicketSizeText);
  EXPECT_EQ(sized.total, kTicketSizeLimit);
  EXPECT_EQ(sized.count, 2u);

  AttachmentBudget bundle(SupportMode::bundle);
  EXPECT_TRUE(charge_attachment_budget(bundle, kBundleSizeLimit));
  EXPECT_EQ(charge_attachment_budget(bundle, 1).error(),
            "Selected attachments exceed 100 MiB. Deselect project media and arrange a separate transfer with support.");
}

TEST(SupportBudget, TicketTakesOnlyKnownMediaAndItsTwoTexts) {
  std::vector<SupportFile> set;
  AttachmentBudget ticket(SupportMode::ticket);
  // These two texts are accepted by name; other ticket files must be recognised as media from both
  // name and bytes.
  EXPECT_TRUE(add_support_file(set, ticket, "latest-log.txt", "log"));
  EXPECT_TRUE(add_support_file(set, ticket, "project-state.txt", "{}"));
  // The name says PNG but the bytes are JPEG, so the two disagree and the file is refused.
  EXPECT_EQ(add_support_file(set, ticket, "media-0-clip.png", kJpeg).error(),
            "Project media media-0-clip.png is not a supported attachment. Supported types are PNG, JPEG, WebP, "
            "GIF and WAV. Deselect Project media to send this report without it.");
  EXPECT_FALSE(add_support_file(set, ticket, "notes.txt", "x"));
  EXPECT_EQ(set.size(), 2u);
  // The same text that a ticket refuses is accepted in a bundle.
  AttachmentBudget bundle(SupportMode::bundle);
  EXPECT_TRUE(add_support_file(set, bundle, "notes.txt", "x"));
}

TEST(SupportNames, SniffingNamesAndSanitising) {
  // The four zero bytes fill the size field between "RIFF" and the format name. They are added as
  // a counted string because a plain literal would end at the first of them.
  const std::string riff_wave = std::string("RIFF") + std::string(4, '\0') + "WAVE";
  const std::string riff_webp = std::string("RIFF") + std::string(4, '\0') + "WEBP";
  // The extension is matched without regard to case and must agree with the bytes. It is taken
  // from the last path part, so `dir.png/x` has none, and neither does `.png`, whose dot leads the
  // name. The WAV header needs all 12 bytes: cut to 11, it ends in "WAV" and is not recognised.
  const struct {
    std::string name, bytes;
    std::optional<std::string_view> type;
  } cases[] = {
      {"shot.PNG", kPng, "image/png"},           {"shot.png", kJpeg, std::nullopt},
      {".png", kPng, std::nullopt},              {"dir.png/x", kPng, std::nullopt},
      {"a.jpeg", kJpeg, "image/jpeg"},           {"a.gif", "GIF89a", "image/gif"},
      {"a.wav", riff_wave, "audio/wav"},         {"a.wav", riff_wave.substr(0, 11), std::nullopt},
      {"b\\a.webp", riff_webp, "image/webp"},    {"a.webp", riff_wave, std::nullopt},
      {"a.svg", "<svg/>", std::nullopt},         {"..", kPng, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_attachment_type(c.name, c.bytes), c.type) << c.name;

  const std::string long_name = std::string(196, 'n') + ".png";
  const std::string cut = support_archive_name(SupportMode::ticket, "media", long_name);
  EXPECT_EQ(cut.size(), 120u);
  // The limit covers prefix and name together: 6 + 110 + 4 = 120. The cut falls in the stem and
  // keeps ".png".
  EXPECT_EQ(cut, "media-" + std::string(110, 'n') + ".png");
  // In a bundle the 200-character name passes through whole.
  EXPECT_EQ(support_archive_name(SupportMode::bundle, "media", long_name), "media/" + long_name);
  EXPECT_EQ(support_archive_name(SupportMode::ticket, "media", "0-clip.png"), "media-0-clip.png");
  EXPECT_EQ(sanitize_support_file_name("My Clip (final).mp4", 120), "My_Clip__final_.mp4");
  // The accented letter is two bytes but becomes one underscore; the slash becomes the second one
  // and the colon the third.
  EXPECT_EQ(sanitize_support_file_name("caf\xc3\xa9/a_b:c.txt", 120), "caf__a_b_c.txt");
  // This plain variant cuts at the end and would lose an extension.
  EXPECT_EQ(sanitize_support_file_name("abcdef", 3), "abc");
  // A media file's own name keeps its extension when it is cut.
  EXPECT_EQ(sanitize_support_media_name(long_name, 120), std::string(116, 'n') + ".png");
  EXPECT_EQ(sanitize_support_media_name("My Clip (final).mp4", 120), "My_Clip__final_.mp4");
  EXPECT_EQ(sanitize_support_media_name(std::string(130, 'n'), 120), std::string(120, 'n'));
  // An extension longer than the limit cannot be kept, so the name is simply cut at the end: 2 +
  // 118 = 120.
  EXPECT_EQ(sanitize_support_media_name("a." + std::string(130, 'x'), 120), "a." + std::string(118, 'x'));
}

TEST(SupportRead, OnlyWholeRegularFilesWithinTheBudget) {
  quorvane::testing::TempDir dir;
  write_file(dir / "small.bin", "12345");
  // A budget equal to the file's size is enough; one byte less refuses the whole file.
  EXPECT_EQ(*read_attachment_file(dir / "small.bin", 5), "12345");
  EXPECT_EQ(read_attachment_file(dir / "small.bin", 4).error(), kRemainingSizeMessage);

  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_attachment_file(dir / "pipe", 100).error(), kNotRegularFileMessage);
  EXPECT_EQ(read_attachment_file(dir.path(), 100).error(), kNotRegularFileMessage);
  // This device never reaches an end, so it has to be refused by type and not by reading up to the
  // limit.
  EXPECT_EQ(read_attachment_file("/dev/zero", 100).error(), kNotRegularFileMessage);
  // The link points to a readable regular file and is still refused, so links are not followed.
  // The end of the message is left unchecked because it is the system's text.
  fs::create_symlink(dir / "small.bin", dir / "link.bin");
  EXPECT_TRUE(read_attachment_file(dir / "link.bin", 100).error().starts_with("Cannot read " + (dir / "link.bin").string() + ": "));
  EXPECT_EQ(read_attachment_file(dir / "gone", 100).error(),
            "Cannot read " + (dir / "gone").string() + ": No such file or directory");

  // A 30 MiB file against a ticket's budget is refused, not cut.
  { std::ofstream(dir / "big.bin"); }
  fs::resize_file(dir / "big.bin", 30ULL * 1024 * 1024);
  EXPECT_EQ(read_attachment_file(dir / "big.bin", kTicketSizeLimit).error(), kRemainingSizeMessage);
}

// A regular file that opens but fails while it is read (here the process's own memory, whose
// first page is never mapped) is named in the failure like one that cannot be opened.
TEST(SupportRead, ReadFailureNamesTheFile) {
  // The kernel reports this as a regular file of size 0, so it passes the type and size checks and
  // the error arises in the read itself.
  const fs::path failing = "/proc/self/mem";
  auto read = read_attachment_file(failing, kTicketSizeLimit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Cannot read " + failing.string() + ": Input/output error");
}

TEST(SupportZip, EntriesInOrderDatedAndRepeatable) {
  quorvane::testing::TempDir dir;
  // An empty entry and a long repetitive one cover both ends; the 5000 equal letters are certain
  // to shrink when deflated.
  const std::vector<SupportFile> files = {
      {"report.txt", ""}, {"logs/latest.log", std::string(5000, 'l')}, {"README.txt", "read me\n"}};
  auto zip = write_support_zip(files);
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(*write_support_zip(files), *zip);
  write_file(dir / "a.zip", *zip);
  auto listing = platform::run_process({"zipinfo", "-T", (dir / "a.zip").string()}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(listing && listing->exit_code == 0) << (listing ? listing->stderr_text : listing.error());
  size_t report = listing->stdout_text.find("report.txt");
  size_t log = listing->stdout_text.find("logs/latest.log");
  size_t readme = listing->stdout_text.find("README.txt");
  // `npos` is the largest value, so once the read-me is found, the two comparisons below also fail
  // if either earlier name is missing.
  ASSERT_NE(readme, std::string::npos);
  EXPECT_LT(report, log);
  EXPECT_LT(log, readme);
  // 1980-01-01 is the earliest date a zip entry can carry; a fixed date keeps repeated archives
  // equal. `defN` marks the entry as deflated.
  EXPECT_NE(listing->stdout_text.find("defN 19800101.000000 logs/latest.log"), std::string::npos) << listing->stdout_text;
  // Test mode unpacks each entry and compares its checksum, which a listing does not do.
  auto test = platform::run_process({"unzip", "-tq", (dir / "a.zip").string()}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(test);
  EXPECT_EQ(test->exit_code, 0) << test->stdout_text;
  auto content = platform::run_process({"unzip", "-p", (dir / "a.zip").string(), "README.txt"}, {}, std::chrono::seconds(60));
  ASSERT_TRUE(content);
  EXPECT_EQ(content->stdout_text, "read me\n");
}

}  // namespace
}  // namespace quorvane::commands::support
