/*
 * Follows a support ticket from the checks on its fields and files to the HTTP exchange and the
 * reading of the answer. The first tests call the checking and parsing functions directly with
 * tables of inputs and exact messages. The delivery tests send to a fake backend that records
 * requests, through `submit_support_ticket` or, in one case, the command router; two of them use a
 * plain HTTP server or a raw socket server instead. The services object keeps its settings within
 * a test, so the order of steps there matters.
 */
#include "commands/support/support_ticket.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "json/nlohmann.h"
#include "shell/invoke_admission.h"
#include "support/fake_backend_suite.h"
#include "support/temp_dir.h"

namespace quorvane::commands::support {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::FakeAnswer;
using quorvane::testing::FakeBackend;

constexpr const char* kId = "5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6";
const std::string kPng("\x89PNG\r\n\x1a\n", 8);

// The defaults pass all checks, so a test changes just the field it is about.
SupportTicketRequest ticket(std::string subject = "Crash on save", std::string message = "It crashed.",
                            std::optional<std::string> reply = "ana@example.com") {
  return {kId, SupportTicketKind::bug, std::move(subject), std::move(message), std::move(reply)};
}

// Computes the digest separately from the code under test, as 64 lower-case hex digits.
std::string sha256_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out;
  // Two hex digits and the terminating zero that `snprintf` writes.
  char buf[3];
  for (unsigned char b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

TEST(SupportTicketChecks, FieldsInOrderWithTheirTexts) {
  const std::string subject_text = "Enter a subject between 2 and 200 characters without control characters.";
  const std::string message_text =
      "Enter a report between 2 and 30,000 characters without unsupported control characters.";
  const std::string id_text = "This report has an invalid ID. Start a new report.";
  // Spaces around the subject are trimmed before counting, so "  a  " is one character and too
  // short. The message may hold tab, line feed and carriage return, but not a vertical tab. The ID
  // without hyphens comes with a subject that is also too short, and the ID text is the one
  // returned: the ID is checked first.
  const struct {
    SupportTicketRequest request;
    std::string error;  // "" when accepted
  } cases[] = {
      {ticket("ab"), ""},
      {ticket(std::string(200, 's')), ""},
      {ticket("  a  "), subject_text},
      {ticket(std::string(201, 's')), subject_text},
      {ticket("a\tb"), subject_text},
      {ticket("a\nb"), subject_text},
      {ticket("ok", std::string(30000, 'm')), ""},
      {ticket("ok", std::string(30001, 'm')), message_text},
      {ticket("ok", "a\tb\nc\rd"), ""},
      {ticket("ok", "a\vb"), message_text},
      {ticket("ok", "m"), message_text},
      {{"5D1F2E3A-4B5C-4D6E-8F70-8192A3B4C5D6", SupportTicketKind::bug, "ok", "ok", std::nullopt}, ""},
      {{"{5d1f2e3a-4b5c-4d6e-8f70-8192a3b4c5d6}", SupportTicketKind::bug, "ok", "ok", std::nullopt}, id_text},
      {{"5d1f2e3a4b5c4d6e8f708192a3b4c5d6", SupportTicketKind::bug, "x", "x", std::nullopt}, id_text},
      {ticket("ok", "ok", "  "), ""},
  };
  for (const auto& c : cases) {
    auto checked = check_support_ticket_request(c.request);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.request.subject.substr(0, 20);
  }
  // Index 11 is the upper-case ID, so a case added above it moves the index. The ID is accepted
  // and returned in lower case.
  auto upper = check_support_ticket_request(cases[11].request);
  EXPECT_EQ(upper->request_id, kId);
  // A reply address of spaces counts as none given, not as an invalid one.
  EXPECT_FALSE(check_support_ticket_request(ticket("ok", "ok", "  "))->reply_email);

  for (const char* good : {"ana@example.com", "a+b@x.y", "o'neil@mail.example.org", "a.b@c-d.e"}) {
    EXPECT_TRUE(is_valid_reply_email(good)) << good;
  }
  // Refused are a dot at either end of the local part or two in a row, a domain without a dot, a
  // domain label that is empty or has a hyphen at its edge, spaces and letters outside ASCII.
  for (const char* bad : {"a@b@c.d", "a.@b.c", ".a@b.c", "a..b@c.d", "a@localhost", "a@-b.c", "a@b-.c", "a b@c.d",
                          "\xc3\xa9@b.c", "@b.c", "a@", "a@b..c"}) {
    EXPECT_FALSE(is_valid_reply_email(bad)) << bad;
  }
  EXPECT_EQ(check_support_ticket_request(ticket("ok", "ok", "a@b")).error(), "Enter a valid reply email address.");
}

TEST(SupportTicketChecks, UploadRules) {
  const std::string jpeg("\xff\xd8\xff\xe0", 4);
  const SupportAttachments media{.media = true};
  EXPECT_EQ(check_support_upload({{"clip.png", jpeg}}, media).error(), "Project media clip.png is not a supported attachment.");
  // The log's name is accepted just when logs are selected, and here the selection holds media
  // alone.
  EXPECT_EQ(check_support_upload({{"latest-log.txt", "log"}}, media).error(),
            "Attachment latest-log.txt is not a supported file for the selected diagnostics.");
  EXPECT_EQ(check_support_upload({{"a.png", kPng}, {"a.png", kPng}}, media).error(),
            "A selected attachment has an invalid or duplicate filename.");
  // A name must not start with a hyphen, although its type is fine.
  EXPECT_EQ(check_support_upload({{"-a.png", kPng}}, media).error(),
            "A selected attachment has an invalid or duplicate filename.");
  // An empty upload gets a different text depending on what was selected.
  EXPECT_EQ(check_support_upload({}, media).error(), "No project media files are available to attach.");
  EXPECT_EQ(check_support_upload({}, {.logs = true}).error(), "The selected project or log file could not be prepared.");
  // The text is valid JSON but an array, which is not accepted as a project state.
  EXPECT_EQ(check_support_upload({{"project-state.txt", "[1]"}}, {.project = true}).error(),
            "Attachment project-state.txt is not a supported file for the selected diagnostics.");

  std::vector<SupportFile> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back({"m" + std::to_string(i) + ".png", kPng});
  EXPECT_EQ(check_support_upload(eleven, media).error(), kTicketFileCountMessage);
  // Removing one leaves exactly ten, the largest count allowed.
  eleven.pop_back();
  EXPECT_TRUE(check_support_upload(eleven, media));

  // Each file is half the size limit and begins with the PNG signature, so it passes as a picture.
  // Two of them fill the limit exactly, and the single extra byte further down goes over it.
  std::string big = kPng + std::string(kTicketSizeLimit / 2 - kPng.size(), '\0');
  auto exact = check_support_upload({{"a.png", big}, {"b.png", big}}, media);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ((*exact)[1].sha256, sha256_hex(big));
  EXPECT_EQ(check_support_upload({{"a.png", big + '\0'}, {"b.png", big}}, media).error(),
            size_limit_message(SupportMode::ticket));
}

TEST(SupportTicketAnswers, ReceiptsAndErrorCodes) {
  const std::string unknown(kDeliveryUnknown);
  // The ticket number must lie between 1 and 9007199254740991, which is 2^53 - 1, the largest
  // integer up to which a double holds every integer exactly. Unknown members are ignored and a
  // two-element array is read by position, but a repeated member, a fraction or a space in the ID
  // makes the receipt unreadable.
  const struct {
    std::string body;
    std::string id;  // "" when the delivery is unknown
    uint64_t number;
  } receipts[] = {
      {R"({"ticketId":"T-1","ticketNumber":42})", "T-1", 42},
      {R"({"other":[1],"ticketNumber":9007199254740991,"ticketId":"a_b"} )", "a_b", 9007199254740991ULL},
      {R"(["T-2",7])", "T-2", 7},
      {R"({"ticketId":"T-1","ticketNumber":0})", "", 0},
      {R"({"ticketId":"T-1","ticketNumber":9007199254740992})", "", 0},
      {R"({"ticketId":"T-1","ticketNumber":-1})", "", 0},
      {R"({"ticketId":"T-1","ticketNumber":4.5})", "", 0},
      {R"({"ticketId":"T 1","ticketNumber":4})", "", 0},
      {R"({"ticketId":"T-1","ticketId":"T-2","ticketNumber":4})", "", 0},
      {R"({"ticketId":"T-1"})", "", 0},
      {"<html></html>", "", 0},
      {R"(5"ticketId":"T-1","ticketNumber":42})", "", 0},  // no brace: not an object
      {R"(t"ticketId":"T-1","ticketNumber":42})", "", 0},
  };
  for (const auto& r : receipts) {
    auto read = parse_support_ticket_receipt(r.body);
    if (r.id.empty()) {
      EXPECT_EQ(read.error(), unknown) << r.body;
    } else {
      ASSERT_TRUE(read) << r.body;
      EXPECT_EQ(read->ticket_id, r.id);
      EXPECT_EQ(read->ticket_number, r.number);
    }
  }
  EXPECT_EQ(map_support_error(R"({"error":"support_request_conflict"})"),
            "This report ID belongs to different report details. Start a new report.");
  EXPECT_EQ(map_support_error(R"({"error":"support_rate_limited"})"),
            "Too many reports were sent recently. Wait a few minutes before trying again.");
  EXPECT_EQ(map_support_error(R"({"error":"too_large"})"), size_limit_message(SupportMode::ticket));
  // A page that is not JSON, an unknown code, a code that is not a string and a body without one
  // all give the same text, so a server's words never reach the user.
  for (const char* other : {"<html>bad gateway</html>", R"({"error":"nope"})", R"({"error":1})", "[]"}) {
    EXPECT_EQ(map_support_error(other), unknown) << other;
  }
}

// The backend is new for each test, so its list of requests starts empty. `store_` is declared
// before `services_`, which points to it, and is therefore destroyed after it.
class SupportTicketDelivery : public quorvane::testing::FakeBackendSuite {
protected:
  void SetUp() override {
    fake_ = std::make_unique<FakeBackend>(cert_dir());
    ASSERT_TRUE(fake_->listening());
    fs::create_directories(dir_ / "logs");
    std::ofstream(dir_ / "logs" / "quorvane.2026-12-17.log") << "log line\n";
    services_.policy = policy_for(fake_->base_url());
    // The saved sign-in has three states: a token, as here, no token, or an error when it cannot
    // be read. Tests replace this callback to get the other two.
    services_.read_saved_sign_in = [] { return auth::AuthToken(std::optional<std::string>("tok-1")); };
    services_.sources.assets = &store_;
    const fs::path logs = dir_ / "logs";
    services_.sources.log_folder = [logs] { return logs; };
  }
  std::expected<SupportTicketReceipt, std::string> send(const SupportAttachments& selection,
                                                        SupportTicketRequest request = ticket()) {
    return submit_support_ticket(request, {.selection = selection}, services_);
  }

  quorvane::testing::TempDir dir_;
  assets::AssetStore store_ = assets::new_asset_store();
  std::unique_ptr<FakeBackend> fake_;
  SupportTicketServices services_;
};

TEST_F(SupportTicketDelivery, LogsReachTheBackendWithTheirDigests) {
  fake_->script(std::string(kSupportTicketsPath), FakeAnswer{.status = 201, .body = R"({"ticketId":"T-1","ticketNumber":42})"});
  auto receipt = send({.logs = true});
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->ticket_id, "T-1");
  EXPECT_EQ(receipt->ticket_number, 42u);
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  std::optional<nlohmann::ordered_json> data;
  std::vector<quorvane::testing::RecordedPart> attachments;
  // Sorts the parts by name, so the test does not depend on where "data" stands among them.
  for (const auto& part : requests[0].parts) {
    if (part.name == "data") {
      EXPECT_TRUE(part.content_type.empty());
      data = nlohmann::ordered_json::parse(part.content);
    } else {
      attachments.push_back(part);
    }
  }
  ASSERT_TRUE(data);
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].filename, "latest-log.txt");
  EXPECT_EQ(attachments[0].content_type, "text/plain");
  EXPECT_EQ(attachments[0].content, "log line\n");
  // Compares the whole text, including member order, which the ordered value keeps as it was sent.
  // The 9 bytes are the eight characters of "log line" and its line feed.
  EXPECT_EQ(data->dump(), std::string(R"({"requestId":")") + kId +
                              R"(","kind":"bug","subject":"Crash on save","message":"It crashed.",)"
                              R"("replyEmail":"ana@example.com","attachments":{"project":false,"logs":true,"media":false},)"
                              R"("refreshToken":"tok-1","files":[{"name":"latest-log.txt","mimeType":"text/plain",)"
                              R"("bytes":9,"sha256":")" + sha256_hex(attachments[0].content) +
                              R"(","category":"logs"}]})");
  // The token travels in the body alone; no header, whatever its name, may contain it.
  for (const auto& [name, value] : requests[0].headers) EXPECT_EQ(value.find("tok-1"), std::string::npos) << name;
}

// A selection member written twice is refused before the report is prepared or sent, where a
// parsed value would keep the later one.
TEST_F(SupportTicketDelivery, SelectionMemberWrittenTwiceIsRefusedBeforeSending) {
  fake_->script(std::string(kSupportTicketsPath), FakeAnswer{.status = 201, .body = R"({"ticketId":"T-1","ticketNumber":42})"});
  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
  shell::InvokeRouter router{dispatcher};
  register_support_ticket_command(dispatcher, services_);
  // Sends the arguments as raw text, because a JSON value could not carry the repeated key. The
  // shared promise belongs to both this call and the resolver.
  auto call = [&](const std::string& selection) {
    auto answered = std::make_shared<std::promise<shell::CommandResult>>();
    auto future = answered->get_future();
    const std::string args = std::string(R"({"request":{"requestId":")") + kId +
                             R"(","kind":"bug","subject":"Crash on save","message":"It crashed.",)"
                             R"("replyEmail":"ana@example.com"},"project":null,"projectPath":null,"selection":)" +
                             selection + "}";
    router.handle(shell::Invoke{"submit_support_ticket", "main", args,
                                shell::Resolver([answered](shell::CommandResult r) { answered->set_value(std::move(r)); })});
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
  };
  auto twice = call(R"({"project":false,"logs":false,"media":false,"logs":true})");
  ASSERT_FALSE(twice) << twice->json;
  EXPECT_EQ(twice.error(), "invalid args `selection` for command `submit_support_ticket`: duplicate field `logs`");
  // Checked before the second call, since that one does reach the backend.
  EXPECT_TRUE(fake_->requests().empty());
  auto once = call(R"({"project":false,"logs":true,"media":false})");
  ASSERT_TRUE(once) << once.error();
  EXPECT_EQ(once->json, R"({"ticketId":"T-1","ticketNumber":42})");
  EXPECT_EQ(fake_->requests().size(), 1u);
}

TEST_F(SupportTicketDelivery, AnswersBecomeReceiptsOrMessages) {
  const std::string path(kSupportTicketsPath);
  // The long answer is a receipt for ticket 42 with 70,000 bytes of padding; it must not be
  // reported as delivered. The redirect likewise ends in the unknown text.
  const struct {
    FakeAnswer answer;
    std::string error;
  } cases[] = {
      {{.status = 409, .body = R"({"error":"support_request_conflict"})"},
       "This report ID belongs to different report details. Start a new report."},
      {{.status = 429, .body = R"({"error":"support_rate_limited"})"},
       "Too many reports were sent recently. Wait a few minutes before trying again."},
      {{.status = 502, .body = "<html>Bad gateway</html>"}, std::string(kDeliveryUnknown)},
      {{.status = 200, .body = R"({"ticketId":"T-1","ticketNumber":42,"pad":")" + std::string(70000, 'p') + "\"}"},
       std::string(kDeliveryUnknown)},
      {{.status = 302, .location = fake_->base_url() + "/elsewhere"}, std::string(kDeliveryUnknown)},
  };
  for (const auto& c : cases) {
    fake_->script(path, c.answer);
    auto sent = send({});
    ASSERT_FALSE(sent) << c.answer.status;
    EXPECT_EQ(sent.error(), c.error) << c.answer.status;
  }
  // Nothing selected: only "data", with no files.
  for (const auto& r : fake_->requests()) {
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(r.parts[0].content)["files"], nlohmann::json::array());
  }
  // Five cases and five requests: a failed delivery is not sent again by itself.
  EXPECT_EQ(fake_->requests().size(), 5u);
}

TEST_F(SupportTicketDelivery, RefusedBeforeAnythingIsReadOrSent) {
  services_.read_saved_sign_in = [] { return auth::AuthToken(std::optional<std::string>()); };
  // The log folder does not exist, yet the message is about the address. The way to reach the user
  // is therefore checked before the logs are read.
  services_.sources.log_folder = [this] { return dir_ / "missing"; };
  EXPECT_EQ(send({.logs = true}, ticket("ok", "ok", std::nullopt)).error(),
            "Enter a reply email address so support can reach you.");
  // A sign-in that cannot be read stops the report even though it has a reply address; it is not
  // treated as signed out.
  services_.read_saved_sign_in = [] { return auth::AuthToken(std::unexpected(std::string("locked"))); };
  EXPECT_EQ(send({}).error(), "Could not access your sign-in. Sign in again before sending this report.");
  // The sign-in callback still returns an error here, yet the text is about the service, so the
  // address of the backend is checked before the sign-in.
  services_.policy = policy_for("ftp://127.0.0.1");
  EXPECT_EQ(send({}).error(), "Support is unavailable. Try again later.");
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(SupportTicketDelivery, PlainHttpLoopbackLeavesTheRefreshTokenOut) {
  httplib::Server plain;
  // Written on the server's thread. The test reads it after `join`, which makes that write
  // visible.
  std::string received;
  plain.Post(std::string(kSupportTicketsPath), [&](const httplib::Request& req, httplib::Response& res) {
    for (const auto& [key, part] : req.files) {
      if (part.name == "data") received = part.content;
    }
    res.status = 201;
    res.set_content(R"({"ticketId":"T-9","ticketNumber":9})", "application/json");
  });
  // Binding before the thread starts gives the port number, chosen by the system, to the test at
  // once.
  const int port = plain.bind_to_any_port("127.0.0.1");
  std::thread runner([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::yield();
  services_.policy = policy_for("http://127.0.0.1:" + std::to_string(port));
  auto receipt = send({});
  // The server is stopped and joined before any fatal check. A fatal check returns from the test,
  // and destroying a thread that is still joinable ends the process.
  plain.stop();
  runner.join();
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->ticket_number, 9u);
  const auto data = nlohmann::json::parse(received);
  // The saved sign-in still supplies a token, so its absence comes from the unencrypted
  // connection. The report itself is delivered all the same.
  EXPECT_FALSE(data.contains("refreshToken"));
  EXPECT_EQ(data["replyEmail"], "ana@example.com");
}

// A loopback listener that reads one whole request and writes `answer` as it is, then closes.
class RawAnswerServer {
public:
  explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one, and `getsockname` reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // If any step fails, `port_` stays 0 and no thread is started; the test checks the port before
    // using the server.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listening socket down wakes an `accept` that is still waiting, so the join cannot
  // hang if no client came. The descriptor is closed after the join, when the thread no longer
  // uses it.
  ~RawAnswerServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

private:
  void serve() {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[4096];
    // The head, then a body of Content-Length bytes or a chunked one up to its last chunk.
    const auto complete = [&in] {
      const size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      const size_t at = in.find("Content-Length: ");
      // The header name, colon and space take 16 characters. If the header is absent, `at` is
      // `npos`, which is larger than `end`, so the next line decides.
      if (at < end) return in.size() >= end + 4 + std::stoul(in.substr(at + 16));
      // Without "chunked" in the head there is no body and the request is complete; otherwise the
      // zero-length last chunk must have arrived.
      return in.find("chunked") > end || in.find("\r\n0\r\n\r\n", end) != std::string::npos;
    };
    // Closing a socket with unread data can reset the connection and destroy the answer on its
    // way, so the request is read to its end first.
    while (!complete()) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    // With an empty answer the connection just closes. The flag turns a client that has already
    // gone into an error return; otherwise the signal would end the process.
    if (!answer_.empty()) (void)::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    ::close(c);
  }
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(SupportTicketDelivery, AnswerWithoutAReadableStatusLeavesDeliveryUnknown) {
  // The three answers are none at all, a status that is not a number, and a 201 that promises 40
  // bytes but closes after 17. Even with that success status, a cut body must not count as a
  // receipt.
  for (const std::string answer : {"", "HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\n{}",
                                   "HTTP/1.1 201\r\nContent-Length: 40\r\n\r\n{\"ticketId\":\"T-1\""}) {
    // A new server for each answer, since one instance accepts a single connection. Its destructor
    // joins the thread before the next round.
    RawAnswerServer raw(answer);
    ASSERT_NE(raw.port(), 0);
    services_.policy = policy_for("http://127.0.0.1:" + std::to_string(raw.port()));
    services_.total_timeout = std::chrono::seconds(20);  // a hang fails instead of stalling
    auto sent = send({});
    ASSERT_FALSE(sent) << answer;
    EXPECT_EQ(sent.error(), std::string(kDeliveryUnknown)) << answer;
  }
}

}  // namespace
}  // namespace quorvane::commands::support
