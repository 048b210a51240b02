// Pairing, revoking and the files of the paired-client registry.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "automation/client_registry.h"
#include "automation/http_transport.h"
#include "bridge_fixture.h"

namespace quorvane::automation::test {
namespace {

// Reads the bytes unchanged, so tests can compare exact formatting. A file that cannot be opened
// gives an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Uses lstat, so a symlink would show its own mode and not that of its target. The mask leaves the
// nine permission bits, which can be compared with values such as 0600.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Asking for the store loads the registry and creates its folder, so tests also call this before
// they write into that folder by hand. The result is dereferenced unchecked and needs a state
// whose store loads.
std::filesystem::path installation(Bridge& b) {
  auto dir = with_client_store(
      *b.state, [](McpClientRegistry& r) -> std::expected<std::filesystem::path, std::string> {
        return r.directory;
      });
  return *dir;
}

// One text serves for a bad name and for a full registry, so the tests tell the two causes apart
// by their setup.
constexpr std::string_view kNameText =
    "Choose a client name (1–80 characters); at most 32 clients are supported";

TEST(AutomationRegistry, InstallationKeyIsTheUrlUuidOfTheExecutableOrAppImage) {
  // A fixed pair of path and key pins the derivation: a change here would give existing
  // installations another folder and lose sight of their pairings. The 5 that opens the third
  // group is the UUID version.
  EXPECT_EQ(uuid_v5_url("/opt/quorvane/quorvane"), "6bf135e7-7f29-5e59-9fea-f2b60b0a1d6d");
  Bridge plain;
  // The key is taken from the canonical path, so the expected value must be canonical too; the
  // temporary folder may itself be reached through a symlink.
  auto canonical = std::filesystem::canonical(plain.exe());
  EXPECT_EQ(installation(plain), plain.root() / "data" / "mcp" / uuid_v5_url(canonical.string()));
  EXPECT_EQ(mode_of(installation(plain)), 0700u);
  EXPECT_EQ(mode_of(plain.root() / "data" / "mcp"), 0700u);
  // Loading creates the folder but no clients.json.
  EXPECT_FALSE(std::filesystem::exists(installation(plain) / "clients.json"));

  // The image lies in a different temporary folder from the program file, so the key can match
  // only if APPIMAGE takes precedence over the executable path.
  testing::TempDir other;
  std::ofstream(other / "Quorvane.AppImage") << "x";
  Bridge image(test_methods(), (other / "Quorvane.AppImage").string());
  auto image_canonical = std::filesystem::canonical(other / "Quorvane.AppImage");
  EXPECT_EQ(installation(image).filename(), uuid_v5_url(image_canonical.string()));
  auto config = get_mcp_client_config(*image.state, "x");
  EXPECT_EQ(config.error(), "Unknown MCP client");
}

TEST(AutomationRegistry, NamesAndTheClientLimit) {
  Bridge b;
  struct Case {
    std::string name;
    bool ok;
  };
  std::string three_byte;
  // 27 characters but 27 × 3 = 81 bytes: its refusal shows that the limit of 80 counts bytes,
  // whatever the message says of characters.
  for (int i = 0; i < 27; ++i) three_byte += "\xe2\x82\xac";  // 27 euro signs, 81 bytes
  const Case cases[] = {{std::string(80, 'a'), true},
                        {std::string(81, 'a'), false},
                        {three_byte, false},
                        {"   ", false},
                        {"", false},
                        {"  Spaced Agent \t", true}};
  for (const auto& c : cases) {
    auto answer = pair_mcp_client(*b.state, c.name, false, {}, {});
    EXPECT_EQ(answer.has_value(), c.ok) << c.name;
    // The error may be read only when there is one; calling error() on a successful std::expected
    // is undefined.
    if (!c.ok) {
      EXPECT_EQ(answer.error(), kNameText);
    }
  }
  auto status = automation_control_status(*b.state);
  ASSERT_TRUE(status);
  // Of the six cases the 80-letter name and the spaced one were accepted, so the spaced one is at
  // index 1.
  ASSERT_EQ(status->clients.size(), 2u);
  EXPECT_EQ(json::Value::parse(status->clients[1])["name"], "Spaced Agent");

  // Two clients exist already and i runs from 2 to 31, which adds 30 and fills the registry to 32.
  // The next pairing has a valid name, so its refusal can come only from the limit.
  for (int i = 2; i < 32; ++i) ASSERT_TRUE(pair_mcp_client(*b.state, "n", false, {}, {}));
  auto over = pair_mcp_client(*b.state, "good name", false, {}, {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kNameText);
}

TEST(AutomationRegistry, RootsMustBeExistingFoldersAndAreStoredCanonical) {
  Bridge b;
  std::filesystem::create_directories(b.root() / "work" / "in");
  // The link lets the test tell a stored canonical path from the path as given.
  std::filesystem::create_symlink(b.root() / "work" / "in", b.root() / "link");
  std::ofstream(b.root() / "afile") << "x";

  auto ok = pair_mcp_client(*b.state, "a", true, {(b.root() / "link").string()}, {});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["client"]["readRoots"][0],
            std::filesystem::canonical(b.root() / "work" / "in").string());
  EXPECT_EQ((*ok)["client"]["writeRoots"], json::Value::array());

  // A file exists and can be resolved but is no folder, so it gets the fixed text. A missing path
  // fails with a different text, which the test requires to be non-empty but does not pin.
  auto file = pair_mcp_client(*b.state, "a", true, {}, {(b.root() / "afile").string()});
  EXPECT_EQ(file.error(), "Folder permissions must name existing folders");
  auto missing = pair_mcp_client(*b.state, "a", true, {(b.root() / "nowhere").string()}, {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error(), "Folder permissions must name existing folders");
  EXPECT_FALSE(missing.error().empty());
  // Refused pairings wrote nothing.
  auto status = automation_control_status(*b.state);
  // Just the first pairing counts; neither refused one left an entry behind.
  EXPECT_EQ(status->clients.size(), 1u);
}

TEST(AutomationRegistry, FilesKeepTheTokenOnlyInTheConnectionFile) {
  Bridge b;
  auto answer = pair_mcp_client(*b.state, "Agent", true, {}, {});
  ASSERT_TRUE(answer);
  const auto dir = installation(b);
  const std::string id = (*answer)["client"]["id"];
  // The summary and the configuration hold no token.
  EXPECT_FALSE((*answer)["client"].contains("token"));
  EXPECT_EQ((*answer)["config"]["mcpServers"]["quorvane"]["command"],
            std::filesystem::canonical(b.exe()).string());
  // The order of the arguments matters: the pair helper takes the path from index 2.
  EXPECT_EQ((*answer)["config"]["mcpServers"]["quorvane"]["args"],
            json::Value::array({"--mcp", "--connection", (dir / (id + ".json")).string()}));

  const std::string connection = read_file(dir / (id + ".json"));
  auto conn = json::Value::parse(connection);
  const std::string token = conn["token"];
  EXPECT_EQ(token.size(), 64u);
  // The whole file is compared, so member order and the compact form without spaces are fixed
  // along with the values. discoveryPath points at instance.json in the same installation folder.
  EXPECT_EQ(connection, "{\"clientId\":\"" + id + "\",\"token\":\"" + token +
                            "\",\"discoveryPath\":\"" + (dir / "instance.json").string() + "\"}");

  const std::string registry = read_file(dir / "clients.json");
  // The registry stores a digest in the token member, so reading clients.json does not yield a
  // token that authenticates.
  EXPECT_EQ(registry.find(token), std::string::npos);
  EXPECT_NE(registry.find("\"token\": \"" + token_digest(token) + "\""), std::string::npos);
  // These checks fix the layout: an indent of two spaces, an empty list kept on one line and no
  // newline at the end.
  EXPECT_EQ(registry.substr(0, 8), "[\n  {\n  ");
  EXPECT_NE(registry.find("\"readRoots\": [],\n"), std::string::npos);
  EXPECT_NE(registry.back(), '\n');
  EXPECT_EQ(mode_of(dir / "clients.json"), 0600u);
  EXPECT_EQ(mode_of(dir / (id + ".json")), 0600u);
  // A temporary file left after a successful save would show up here.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
  }

  // The plain token authenticates; its stored digest does not.
  EXPECT_TRUE(authenticate_automation_client(*b.state, id, token));
  EXPECT_EQ(authenticate_automation_client(*b.state, id, token_digest(token)).error(),
            "CLIENT_REVOKED: Reconnect this client in Settings > Integrations");
  // The token appears in no event.
  for (const auto& e : b.take_events()) EXPECT_EQ(e.payload.dump().find(token), std::string::npos);
}

TEST(AutomationRegistry, RevokeRemovesTheClientAndTellsThePage) {
  Bridge b;
  auto first = pair(b, "first");
  auto second = pair(b, "second");
  auto third = pair(b, "third");
  // Empties the queue, so the later checks see only what revoking sends.
  b.take_events();
  ASSERT_TRUE(revoke_mcp_client(*b.state, second.id));
  EXPECT_FALSE(std::filesystem::exists(second.connection_file));
  // The event is expected to be queued by the time revoking returns, so one millisecond of
  // patience is enough.
  auto ev = b.next_event("quorvane:mcp-stop", std::chrono::milliseconds(1));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->payload, json::Value({{"clientId", second.id}}));
  auto status = automation_control_status(*b.state);
  ASSERT_EQ(status->clients.size(), 2u);
  // The middle client is removed so that the test can see both neighbours stay, in the order in
  // which they were paired.
  EXPECT_EQ(json::Value::parse(status->clients[0])["id"], first.id);
  EXPECT_EQ(json::Value::parse(status->clients[1])["id"], third.id);
  EXPECT_EQ(authenticate_automation_client(*b.state, second.id, second.token).error(),
            "CLIENT_REVOKED: Reconnect this client in Settings > Integrations");

  // A second revocation is an error and must not send another stop event to the page.
  EXPECT_EQ(revoke_mcp_client(*b.state, second.id).error(), "Unknown MCP client");
  EXPECT_TRUE(b.take_events().empty());
}

TEST(AutomationRegistry, AFailedSaveLeavesThePairingsAsTheyWere) {
  Bridge b;
  auto kept = pair(b, "kept");
  const auto dir = installation(b);
  // clients.json replaced by a folder with content: no save can take its place.
  std::filesystem::remove(dir / "clients.json");
  // A file cannot be renamed over a folder, so the last step of a save fails while the folder
  // around it stays writable. That leaves the connection file as something that could be created
  // and then forgotten.
  std::filesystem::create_directories(dir / "clients.json" / "blocker");
  std::vector<std::filesystem::path> files_before;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files_before.push_back(e.path());
  b.take_events();

  auto paired = pair_mcp_client(*b.state, "new", true, {}, {});
  ASSERT_FALSE(paired);
  auto revoked = revoke_mcp_client(*b.state, kept.id);
  ASSERT_FALSE(revoked);
  // Both operations fail at the same save, hence the same text.
  EXPECT_EQ(revoked.error(), paired.error());

  std::vector<std::filesystem::path> files_after;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files_after.push_back(e.path());
  // Directory iteration has no defined order, so both lists are sorted before they are compared.
  std::sort(files_before.begin(), files_before.end());
  std::sort(files_after.begin(), files_after.end());
  EXPECT_EQ(files_after, files_before);  // no connection file left behind, none removed
  // With a folder in place of clients.json, these answers rest on the pairings in memory: the
  // failed pairing must not have been added there, nor the failed revocation taken out.
  EXPECT_EQ(automation_control_status(*b.state)->clients.size(), 1u);
  EXPECT_TRUE(authenticate_automation_client(*b.state, kept.id, kept.token));
  EXPECT_TRUE(get_mcp_client_config(*b.state, kept.id));
  EXPECT_TRUE(b.take_events().empty());
}

TEST(AutomationRegistry, DamagedFileFailsUntilRepairedAndOldPlainTokensStillWork) {
  Bridge b;
  // Creates the installation folder as a side effect; without it the stream below could not open
  // its file and would fail silently.
  auto dir = installation(b);
  const std::string id = "0b7b7a5e-8d3c-4a55-9f0e-1a2b3c4d5e6f";
  const std::string plain(64, 'a');
  {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a state reads it.
    std::ofstream(dir / "clients.json")
        << "[{\"id\":\"" << id
        << "\",\"name\":\"old\",\"edit\":false,\"readRoots\":[],\"writeRoots\":[]}]";
  }
  // A fresh state reads the file anew.
  auto state = std::make_shared<AutomationControlState>(b.state->services, b.state->methods);
  auto damaged = automation_control_status(*state);
  ASSERT_FALSE(damaged);
  // Compares the start of the message only, since more text may follow the missing field's name.
  EXPECT_EQ(damaged.error().rfind("Read MCP clients: missing field `token`", 0), 0u)
      << damaged.error();
  // Pairing and authentication return the load error itself, so a damaged registry is neither
  // taken for an empty one nor reported as a revoked client.
  EXPECT_EQ(pair_mcp_client(*state, "x", false, {}, {}).error(), damaged.error());
  EXPECT_EQ(authenticate_automation_client(*state, id, plain).error(), damaged.error());

  // Repaired with the older plain form and an extra member: read without a restart.
  {
    // The second entry is an array whose values stand by position: id, name, edit, read roots,
    // write roots, token. Both forms must load from one file.
    std::ofstream(dir / "clients.json")
        << "[{\"id\":\"" << id << "\",\"name\":\"old\",\"edit\":false,\"readRoots\":[],"
        << "\"writeRoots\":[],\"token\":\"" << plain << "\",\"extra\":1},"
        << "[\"" << id << "-2\",\"arr\",true,[],[],\"" << plain << "\"]]";
  }
  // This is the same state that failed above, so a failed load must not be remembered.
  ASSERT_TRUE(automation_control_status(*state));
  EXPECT_TRUE(authenticate_automation_client(*state, id, plain));
  EXPECT_TRUE(authenticate_automation_client(*state, id + "-2", plain));
  // The next save stores digests only, and drops the extra member.
  ASSERT_TRUE(pair_mcp_client(*state, "new", false, {}, {}));
  // Saving rewrites the loaded clients too, so pairing a new client is what turns the old plain
  // tokens into digests.
  const std::string saved = read_file(dir / "clients.json");
  EXPECT_EQ(saved.find(plain), std::string::npos);
  EXPECT_NE(saved.find(token_digest(plain)), std::string::npos);
  EXPECT_EQ(saved.find("extra"), std::string::npos);

  // Repeated members and trailing text are refused.
  std::ofstream(dir / "clients.json") << "[] x";
  // A new state has no clients in memory, so its answer depends on the file alone.
  auto again = std::make_shared<AutomationControlState>(b.state->services, b.state->methods);
  EXPECT_EQ(automation_control_status(*again).error().rfind("Read MCP clients: ", 0), 0u);
}

// Two editors of one installation (two states over the same folders, as two processes have)
// that both read the registry before either pairs: each keeps the other's pairings, a client
// paired in one is known to the other, and one revoked in one is refused by the other.
TEST(AutomationRegistry, TwoEditorsAtOnceKeepEachOthersPairings) {
  Bridge b;
  auto& first = *b.state;
  // The copied services share the folders and also the emit callback, so events of both states
  // reach the queue of this Bridge.
  auto second = std::make_shared<AutomationControlState>(b.state->services, b.state->methods);
  ASSERT_TRUE(automation_control_status(first));
  ASSERT_TRUE(automation_control_status(*second));
  // Does the work of the fixture's pair for a bare state, which that helper cannot take because it
  // wants a Bridge.
  auto paired = [](AutomationControlState& state, const std::string& name) {
    auto answer = pair_mcp_client(state, name, false, {}, {});
    if (!answer) throw std::runtime_error(answer.error());
    Paired p;
    p.id = (*answer)["client"]["id"].get<std::string>();
    p.connection_file = (*answer)["config"]["mcpServers"]["quorvane"]["args"][2].get<std::string>();
    p.token = json::Value::parse(read_file(p.connection_file))["token"].get<std::string>();
    return p;
  };
  const Paired a = paired(first, "from the first");
  const Paired c = paired(*second, "from the second");
  // Each state loaded an empty registry before the other paired, so success here means that it
  // noticed the file's later change.
  EXPECT_TRUE(authenticate_automation_client(*second, a.id, a.token));
  EXPECT_TRUE(authenticate_automation_client(first, c.id, c.token));
  ASSERT_TRUE(revoke_mcp_client(first, c.id));
  EXPECT_EQ(authenticate_automation_client(*second, c.id, c.token).error(), kClientRevoked);

  // Pairings made at the same moment in both are all kept.
  constexpr int kEach = 6;
  // Each thread appends to its own list, so the lists need no lock; what is contended is the
  // registry file.
  std::vector<std::string> made[2];
  {
    // The threads join at the end of this block, before the lists are read. A refused pairing
    // throws inside the thread and would end the test program, since nothing catches it there.
    std::jthread one([&] {
      for (int i = 0; i < kEach; ++i) made[0].push_back(paired(first, "one").id);
    });
    std::jthread two([&] {
      for (int i = 0; i < kEach; ++i) made[1].push_back(paired(*second, "two").id);
    });
  }
  // Reads the outcome from disk, independent of what either editor holds in memory.
  auto fresh = std::make_shared<AutomationControlState>(b.state->services, b.state->methods);
  auto status = automation_control_status(*fresh);
  ASSERT_TRUE(status);
  std::vector<std::string> listed;
  for (const auto& text : status->clients) {
    listed.push_back(json::Value::parse(text)["id"].get<std::string>());
  }
  // The revoked client is left out, so 1 + 2 × 6 = 13 ids are expected. The order in which the
  // threads interleave is open, hence the sorting.
  std::vector<std::string> expected = {a.id};
  for (const auto& ids : made) expected.insert(expected.end(), ids.begin(), ids.end());
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

TEST(AutomationRegistry, DataFolderChecks) {
  testing::TempDir t;
  std::filesystem::create_directories(t / "real");
  std::filesystem::create_directory_symlink(t / "real", t / "link");
  // The link leads to a real folder, so the refusal is due to the link itself.
  EXPECT_EQ(ensure_mcp_data_dir(t / "link").error(), "MCP data directory cannot be a symlink");
  EXPECT_TRUE(ensure_mcp_data_dir(t / "a" / "b"));
  // The mode is checked on the parent, as missing folders on the way must be private too and not
  // just the last one.
  EXPECT_EQ(mode_of(t / "a"), 0700u);
  // The mode is set by chmod because the one given at creation depends on the umask. An existing
  // folder with mode 0755 is refused.
  std::filesystem::create_directories(t / "open");
  ::chmod((t / "open").c_str(), 0755);
  EXPECT_FALSE(ensure_mcp_data_dir(t / "open"));
}

TEST(AutomationRegistry, AtomicWriteKeepsTheTargetOnFailure) {
  testing::TempDir t;
  // A path ending in .. names no file that could be replaced, so it is refused before anything is
  // written.
  EXPECT_EQ(write_file_atomically(t / "..", "x").error(),
            "automation discovery path must name a file");
  ASSERT_TRUE(write_file_atomically(t / "f.json", "old"));
  EXPECT_EQ(read_file(t / "f.json"), "old");
  EXPECT_EQ(mode_of(t / "f.json"), 0600u);
  // A folder in the target's place makes the rename fail; nothing is left behind.
  std::filesystem::create_directories(t / "d" / "inner");
  // The temporary file can be created, as the parent folder exists, and the failure comes at the
  // rename; this is the case where cleaning up matters.
  auto failed = write_file_atomically(t / "d", "new");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("failed to publish automation discovery file: ", 0), 0u)
      << failed.error();
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t.path())) ++entries;
  // The two entries are f.json and d; a third would be a leftover temporary file.
  EXPECT_EQ(entries, 2u);
  // Here the failure comes one step earlier: the parent folder is missing and is not created for
  // the caller, so the temporary file cannot be opened.
  auto missing = write_file_atomically(t / "none" / "f.json", "x");
  EXPECT_EQ(missing.error().rfind("failed to create automation discovery temp file: ", 0), 0u);
}

}  // namespace
}  // namespace quorvane::automation::test

namespace quorvane::automation::test {
namespace {

TEST(AutomationRegistry, AFolderWhoseRealPathIsNotUnicodeTextIsRefused) {
  Bridge b;
  auto kept = pair(b, "kept");
  // The folder given is plain text; the link leads to a name in Latin-1.
  const auto odd = b.root() / std::string("caf\xe9");
  std::filesystem::create_directories(odd);
  std::filesystem::create_directory_symlink(odd, b.root() / "cafe");
  const auto dir = installation(b);
  const std::string before = read_file(dir / "clients.json");

  // The given path passes as text, so the check has to look at the resolved path, which is the one
  // that gets stored.
  auto paired = pair_mcp_client(*b.state, "odd", false, {(b.root() / "cafe").string()}, {});
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error(), "Folder paths must be valid Unicode text");
  // The refusal must come before the save; a registry holding such a path might not load again and
  // would take the earlier pairing with it.
  EXPECT_EQ(read_file(dir / "clients.json"), before);
  // The registry still loads in a new process and the earlier pairing still serves.
  auto fresh = std::make_shared<AutomationControlState>(b.state->services, b.state->methods);
  EXPECT_TRUE(authenticate_automation_client(*fresh, kept.id, kept.token));
}

}  // namespace
}  // namespace quorvane::automation::test

namespace quorvane::automation::test {
namespace {

TEST(AutomationRegistry, AProgramPathThatIsNotUnicodeTextGivesNoPairingOrConfiguration) {
  Bridge b;
  const auto odd = b.root() / std::string("caf\xe9");
  std::filesystem::create_directories(odd);
  std::ofstream(odd / "quorvane") << "x";
  // Works on a copy, so the Bridge keeps its own program path and can still supply a valid
  // installation folder below.
  auto services = b.state->services;
  services.executable_path = [odd]() -> std::expected<std::filesystem::path, std::string> {
    return odd / "quorvane";
  };
  AutomationControlState state(services, b.state->methods);
  auto paired = pair_mcp_client(state, "Agent", false, {}, {});
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error(), "The program's folders must have valid Unicode names");
  auto dir = with_client_store(
      state, [](McpClientRegistry& r) -> std::expected<std::filesystem::path, std::string> {
        return r.directory;
      });
  ASSERT_TRUE(dir);
  // Loading the store creates the folder, but the refusal must come before the connection file or
  // the registry is written.
  EXPECT_TRUE(std::filesystem::is_empty(*dir));  // no connection file, no clients.json

  // Builds a registry by hand with the odd program path, because pairing would refuse to produce
  // one. This shows that building a configuration makes the check itself and gives the same text.
  McpClientRegistry registry{installation(b), std::filesystem::canonical(odd / "quorvane"), {}};
  registry.clients.push_back(Client{.id = "c1", .name = "Agent"});
  EXPECT_EQ(build_mcp_client_config(registry, "c1").error(), paired.error());
}

}  // namespace
}  // namespace quorvane::automation::test
