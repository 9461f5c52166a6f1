/*
 * Runs a real host on a loopback port and checks what its HTTP answers carry and which requests
 * get through to the command dispatch. The fixture opens the host, runs it on a second thread
 * against a recording dispatch, and lets the test thread play the client, either one request at a
 * time with fetch or over a raw Connection. Two secrets are in play: the access token, in the
 * query or a cookie, opens page files, while the invoke key opens commands, events and tray items.
 * Records of calls cross threads, so a mutex guards them. Shutdown has a fixed order: stop the
 * host, join its thread, then destroy it.
 */
#include "kavrix_desktop/shell/headless_host.hpp"

#include "shell/http_client.hpp"
#include "shell/page_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace kavrix::desktop {
namespace {

using testing::Connection;
using testing::fetch;
using testing::Header;
using testing::request_text;

// Records every call; "echo" answers its arguments, "fail" its error, "later"
// answers from another thread, "hold" keeps the reply for the test.
class RecordingDispatch final : public CommandDispatch {
public:
  void invoke(std::string command, qz::core::json::Value args, Reply reply) override {
    {
      // The lock ends with this block, before any reply runs. "hold" below takes the same mutex
      // again, and std::mutex is not recursive, so a wider scope would deadlock there.
      std::lock_guard lock(mutex);
      calls.emplace_back(command, qz::core::json::to_string(args));
    }
    if (command == "echo") {
      reply(qz::core::json::to_nlohmann(args));
    } else if (command == "fail") {
      reply(std::unexpected(std::string("Connection error: no EA connected")));
    } else if (command == "later") {
      // The thread is detached and outlives this call, so it needs its own copy of reply; a
      // reference would dangle once invoke returns.
      std::thread([reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply(nlohmann::json{{"late", true}});
      }).detach();
    } else if (command == "hold") {
      std::lock_guard lock(mutex);
      // Stored under the lock because the test thread reads it later from outside the host's
      // threads.
      held = reply;
    } else {
      reply(std::unexpected("Command " + command + " not found"));
    }
  }
  // Locks because a test may poll the count while the host is still adding a call.
  std::size_t call_count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> calls;
  Reply held;
};

class HeadlessHostTest : public ::testing::Test {
protected:
  // Table entries and options must be complete before open, which takes the context by move. A
  // failed ASSERT here leaves host null and runner not started, and TearDown copes with both.
  void SetUp() override {
    table.add("/index.html", "<!doctype html><html><head><title>kavrix</title></head><body></body></html>",
              {"'sha256-AAA='"})
        .add("/assets/index-abc.js", "console.log(1)")
        .add("/assets/vendor-def.js", vendor_script)
        .add("/manifest.webmanifest", manifest)
        .add("/pwa-192.png", "\x89PNG 192");
    AppContext context;
    context.assets = PageAssets(table.files());
    HostOptions options;
    // Port 0 lets the system choose a free port, so test processes running side by side do not
    // collide; the real number is read back from the host below.
    options.port = 0;
    // A small cap lets the body tests reach the limit with about 4 KB of text.
    options.max_body = 4096;
    options.stop_on_signals = false;
    auto opened = HeadlessHost::open(options, std::move(context));
    ASSERT_TRUE(opened) << opened.error().to_string();
    host = std::move(*opened);
    port = host->port();
    // run keeps its thread busy until stop is called, so it cannot share the test thread, which
    // has to act as the client meanwhile.
    runner = std::thread([this] {
      host->run(dispatch, TrayActions{{"open-setup", [this] { ++tray_runs; }}});
    });
  }
  // stop comes before join, or join would wait for a run that never ends. Both checks let a test
  // shut the host down by itself, and a thread left joinable would end the program in its
  // destructor.
  void TearDown() override {
    if (host) host->stop();
    if (runner.joinable()) runner.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  // Browsers do not separate cookies by port, so the port is part of the name; with port 5000 it
  // is kavrix_token_5000, and two instances do not overwrite each other's cookie.
  std::string cookie() const { return "kavrix_token_" + std::to_string(port) + "=" + host->access_token(); }
  // The full set an accepted command needs. Tests of refusals start from these values and spoil or
  // drop one of them.
  std::vector<Header> call_headers() const {
    return {{"Origin", origin()}, {"X-Kavrix-Key", host->invoke_key()}, {"Content-Type", "application/json"}};
  }
  testing::HttpResponse call(std::string_view command, std::string_view body = "{}") {
    return fetch(port, "POST", "/ipc/" + std::string(command), call_headers(), body);
  }

  const std::string manifest = R"({"name":"kavrix","icons":[{"src":"/pwa-192.png"}]})";
  // 400 similar lines, such as "export const v3 = 9;", make a text that compresses well, which the
  // size check in the coding test relies on. As a member initializer it is ready before SetUp puts
  // it into the table.
  const std::string vendor_script = [] {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "export const v" + std::to_string(i) + " = " + std::to_string(i * i) + ";\n";
    return text;
  }();
  testing::PageTable table;
  RecordingDispatch dispatch;
  // Atomic because the tray action runs on a host thread while the test thread reads the count.
  std::atomic<int> tray_runs{0};
  // Declared after table and dispatch, so it is destroyed before them; run holds on to dispatch
  // while it serves.
  std::unique_ptr<HeadlessHost> host;
  std::uint16_t port = 0;
  std::thread runner;
};

TEST_F(HeadlessHostTest, PageUrlCarriesLoopbackPortAndToken) {
  EXPECT_EQ(host->page_url(), origin() + "/?token=" + host->access_token());
  // 64 lower-case hex digits stand for 32 bytes. Other tests build wrong tokens and keys of this
  // same length.
  EXPECT_EQ(host->access_token().size(), 64u);
  EXPECT_EQ(host->access_token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(host->access_token(), host->invoke_key());
}

TEST_F(HeadlessHostTest, PageIsRefusedWithoutTheToken) {
  // The wrong tokens include one of the right length made of zeros and the real one without its
  // first digit, so neither length nor a partial match is enough. Script files are covered as well
  // as the entry page.
  const std::vector<std::pair<std::string, std::vector<Header>>> cases = {
      {"/", {}},
      {"/?token=", {}},
      {"/?token=" + std::string(64, '0'), {}},
      {"/?token=" + host->access_token().substr(1), {}},
      {"/assets/index-abc.js", {}},
      {"/", {{"Cookie", "kavrix_token_" + std::to_string(port) + "=" + std::string(64, 'f')}}},
      // a cookie set by an instance on another port
      {"/", {{"Cookie", "kavrix_token_1=" + host->access_token()}}},
  };
  for (const auto& [target, headers] : cases) {
    auto res = fetch(port, "GET", target, headers);
    EXPECT_EQ(res.status, 403) << target;
    // A refusal must not carry the meta tag that holds the invoke key, whatever its status says.
    EXPECT_EQ(res.body.find("kavrix-invoke-key"), std::string::npos) << target;
  }
}

TEST_F(HeadlessHostTest, PageWithTokenCarriesKeyPolicyAndCookie) {
  auto res = fetch(port, "GET", "/?token=" + host->access_token());
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-type"), "text/html; charset=utf-8");
  const std::string_view hashes[] = {"'sha256-AAA='"};
  // Comparing with the function's own result shows which inputs the host gives it: the default
  // update origin, the hash stored with index.html in the table, and the headless kind.
  EXPECT_EQ(res.header("content-security-policy"),
            content_security_policy(default_update_origin, hashes, HostKind::Headless));
  // The closing tag in the expected text pins the place: the key goes in directly before the end
  // of the head.
  EXPECT_NE(res.body.find("<meta name=\"kavrix-invoke-key\" content=\"" + host->invoke_key() + "\"></head>"),
            std::string::npos)
      << res.body;
  // The token arrives once in the query and is handed back as a cookie, so the page's later
  // requests for scripts and styles pass without it in their URLs.
  EXPECT_EQ(res.header("set-cookie"), cookie() + "; Path=/; SameSite=Strict; HttpOnly");
}

// A browser fetches the manifest without credentials, and the manifest's
// readers fetch its icons on their own.
TEST_F(HeadlessHostTest, TheManifestAndItsIconsGoWithoutTheToken) {
  for (const std::vector<Header>& headers : {std::vector<Header>{}, std::vector<Header>{{"Cookie", cookie()}}}) {
    const std::string what = headers.empty() ? "without the cookie" : "with the cookie";
    auto res = fetch(port, "GET", "/manifest.webmanifest", headers);
    ASSERT_EQ(res.status, 200) << what;
    EXPECT_EQ(res.body, manifest) << what;
    EXPECT_EQ(res.header("content-type"), "application/manifest+json") << what;
    // The answer to anyone never hands out the token.
    EXPECT_EQ(res.header("set-cookie"), "") << what;
    auto icon = fetch(port, "GET", "/pwa-192.png", headers);
    EXPECT_EQ(icon.status, 200) << what;
    EXPECT_EQ(icon.body, "\x89PNG 192") << what;
    EXPECT_EQ(icon.header("set-cookie"), "") << what;
    // Missing from the page, a public file is not answered with the entry
    // document and its key.
    auto missing = fetch(port, "GET", "/pwa-512.png", headers);
    EXPECT_EQ(missing.status, 404) << what;
    EXPECT_EQ(missing.body.find(host->invoke_key()), std::string::npos) << what;
  }
  // Needing no token does not lift the other checks: a POST gets 405 and a foreign Origin 403. The
  // script shows that the exemption does not extend to the page's other files.
  EXPECT_EQ(fetch(port, "POST", "/manifest.webmanifest", {}, "{}").status, 405);
  EXPECT_EQ(fetch(port, "GET", "/manifest.webmanifest", {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(fetch(port, "GET", "/assets/index-abc.js").status, 403);
}

TEST_F(HeadlessHostTest, CookieServesThePageFiles) {
  // Our cookie stands second, so the host has to search the list of pairs and cannot compare the
  // header as a whole.
  auto js = fetch(port, "GET", "/assets/index-abc.js", {{"Cookie", "theme=dark; " + cookie()}});
  ASSERT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_EQ(js.header("content-type"), "text/javascript; charset=utf-8");
  // header() gives an empty string for a missing name, so this says that a script is sent without
  // a policy.
  EXPECT_EQ(js.header("content-security-policy"), "");
}

// A file leaves as it is packed in the best coding the request accepts;
// index.html, which carries this run's key, is compressed per answer. Every
// answer decodes to the same bytes.
TEST_F(HeadlessHostTest, FilesGoOutInTheCodingTheRequestAccepts) {
  struct Case {
    // No value means the header is not sent at all, which is a different request from one that
    // names identity.
    std::optional<std::string> accept;
    std::string coding;
  };
  const Case cases[] = {
      {"gzip, deflate, br, zstd", "br"},
      {"gzip, deflate", "gzip"},
      {std::nullopt, ""},
      {"identity", ""},
  };
  const std::string page = "/?token=" + host->access_token();
  // Fetched without Accept-Encoding, this is the plain reference that each coded index must decode
  // to. It has to contain the key, or the comparison would prove little.
  const std::string plain_index = fetch(port, "GET", page).body;
  ASSERT_NE(plain_index.find(host->invoke_key()), std::string::npos);
  for (const auto& c : cases) {
    const std::string what = c.accept.value_or("no Accept-Encoding");
    std::vector<Header> headers{{"Cookie", cookie()}};
    if (c.accept) headers.push_back({"Accept-Encoding", *c.accept});
    // Chooses the decoder by the expected coding and not by the answer's header, so a body in
    // another coding shows up as a mismatch.
    auto decoded = [&](const testing::HttpResponse& res) {
      if (c.coding == "br") return testing::unbrotli(res.body);
      if (c.coding == "gzip") return testing::gunzip(res.body);
      return res.body;
    };
    auto js = fetch(port, "GET", "/assets/vendor-def.js", headers);
    ASSERT_EQ(js.status, 200) << what;
    EXPECT_EQ(js.header("content-encoding"), c.coding) << what;
    // Expected on plain answers too: a cache that ignored the request's coding could hand brotli
    // bytes to a client unable to decode them.
    EXPECT_EQ(js.header("vary"), "Accept-Encoding") << what;
    EXPECT_EQ(js.header("content-type"), "text/javascript; charset=utf-8") << what;
    EXPECT_EQ(decoded(js), vendor_script) << what;
    // The packed bytes themselves, not compressed again.
    if (c.coding == "br") {
      EXPECT_EQ(js.body, testing::brotli(vendor_script)) << what;
    } else if (c.coding == "gzip") {
      EXPECT_EQ(js.body, testing::gzip(vendor_script)) << what;
    }
    if (!c.coding.empty()) {
      EXPECT_LT(js.body.size(), vendor_script.size() / 3) << what;
    }

    auto index = fetch(port, "GET", page, headers);
    ASSERT_EQ(index.status, 200) << what;
    EXPECT_EQ(index.header("content-encoding"), c.coding) << what;
    EXPECT_EQ(index.header("vary"), "Accept-Encoding") << what;
    EXPECT_EQ(decoded(index), plain_index) << what;
  }
}

TEST_F(HeadlessHostTest, UnknownPathAnswersIndexWithPolicy) {
  // A path inside the page's own routing has no file behind it, so a reload there must bring the
  // entry page with status 200 instead of a 404.
  auto res = fetch(port, "GET", "/bots/EURUSD", {{"Cookie", cookie()}});
  ASSERT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("<title>kavrix</title>"), std::string::npos);
  EXPECT_NE(res.header("content-security-policy").find("connect-src"), std::string::npos);
}

TEST_F(HeadlessHostTest, CommandIsAnsweredWithItsValue) {
  auto res = call("echo", R"({"symbol":"EURUSD","count":100})");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-type"), "application/json");
  // count comes first here because nlohmann::json sorts object keys, while the arguments recorded
  // below keep the order in which they were sent.
  EXPECT_EQ(res.body, R"({"ok":true,"value":{"count":100,"symbol":"EURUSD"}})");
  ASSERT_EQ(dispatch.calls.size(), 1u);
  EXPECT_EQ(dispatch.calls[0].first, "echo");
  EXPECT_EQ(dispatch.calls[0].second, R"({"symbol":"EURUSD","count":100})");
}

TEST_F(HeadlessHostTest, CommandErrorsAreAnsweredAsText) {
  // A failed command is told by ok:false and the error text. The second name matches no branch of
  // the recorder and takes its last one.
  EXPECT_EQ(call("fail").body, R"({"ok":false,"error":"Connection error: no EA connected"})");
  EXPECT_EQ(call("Bot_Stop").body, R"({"ok":false,"error":"Command Bot_Stop not found"})");
}

TEST_F(HeadlessHostTest, ReplyFromAnotherThreadReachesTheCaller) {
  // invoke has already returned when this reply comes some 20 ms later, so the host must keep the
  // request open until then. The client waits up to 5 seconds.
  auto res = call("later");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true,"value":{"late":true}})");
}

TEST_F(HeadlessHostTest, EmptyBodyIsAnEmptyObjectAndBadJsonIsRefused) {
  // request_text sends Content-Length: 0 for this POST, and the dispatch still receives an object,
  // not null.
  EXPECT_EQ(call("echo", "").body, R"({"ok":true,"value":{}})");
  auto bad = call("echo", "{\"a\":");
  EXPECT_EQ(bad.status, 400);
  // Just the fixed beginning is compared; the rest is the parser's own message.
  EXPECT_TRUE(bad.body.starts_with(R"({"ok":false,"error":"invalid JSON body: )")) << bad.body;
  // The one call is the empty body above; the broken JSON never got this far.
  EXPECT_EQ(dispatch.call_count(), 1u);
}

TEST_F(HeadlessHostTest, ABodyThatIsNoObjectIsRefused) {
  // All of these are valid JSON, so the refusal is about the type. Even null is turned down,
  // although an empty body counts as {}.
  for (std::string_view body : {"[]", "7", "\"text\"", "null", "[{\"a\":1}]"}) {
    auto res = call("echo", body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.body, R"({"ok":false,"error":"invalid JSON body: expected an object"})") << body;
  }
  EXPECT_EQ(dispatch.call_count(), 0u);
}

TEST_F(HeadlessHostTest, ARepeatedHostOriginOrKeyIsRefused) {
  const std::string key = host->invoke_key();
  const std::string own_host = "127.0.0.1:" + std::to_string(port);
  // The first three cases repeat the correct value, so it is the repetition that is refused, with
  // 400 and not 403. The last writes the name in lower case, since header names match without
  // regard to case. request_text adds no Host of its own once one is given.
  const std::vector<std::pair<std::string, std::vector<Header>>> cases = {
      {"two hosts", {{"Host", own_host}, {"Host", own_host}, {"Origin", origin()}, {"X-Kavrix-Key", key}}},
      {"two origins", {{"Origin", origin()}, {"Origin", origin()}, {"X-Kavrix-Key", key}}},
      {"two keys", {{"Origin", origin()}, {"X-Kavrix-Key", key}, {"X-Kavrix-Key", key}}},
      {"two keys, one wrong", {{"Origin", origin()}, {"X-Kavrix-Key", key}, {"x-kavrix-key", std::string(64, '0')}}},
  };
  for (const auto& [what, headers] : cases) {
    auto res = fetch(port, "POST", "/ipc/echo", headers, "{}");
    EXPECT_EQ(res.status, 400) << what;
    EXPECT_EQ(res.body, R"({"ok":false,"error":"duplicate Host, Origin or X-Kavrix-Key header"})") << what;
  }
  EXPECT_EQ(fetch(port, "GET", "/?token=" + host->access_token(), {{"Origin", origin()}, {"Origin", origin()}}).status,
            400);
  EXPECT_EQ(dispatch.call_count(), 0u);
}

TEST_F(HeadlessHostTest, RefusedCallersNeverReachTheDispatch) {
  const std::string key = host->invoke_key();
  const std::string own_host = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string what;
    std::vector<Header> headers;
  };
  // Each case differs from an accepted request in a single header, so a 403 can be traced to that
  // one check. The access token is tried as a key because the two must not stand in for each
  // other.
  const std::vector<Case> cases = {
      {"no key", {{"Origin", origin()}}},
      {"empty key", {{"Origin", origin()}, {"X-Kavrix-Key", ""}}},
      {"wrong key", {{"Origin", origin()}, {"X-Kavrix-Key", std::string(64, '0')}}},
      {"key prefix", {{"Origin", origin()}, {"X-Kavrix-Key", key.substr(0, 32)}}},
      {"token as key", {{"Origin", origin()}, {"X-Kavrix-Key", host->access_token()}}},
      {"no origin", {{"X-Kavrix-Key", key}}},
      {"foreign origin", {{"Origin", "http://evil.example"}, {"X-Kavrix-Key", key}}},
      {"origin on another port", {{"Origin", "http://127.0.0.1:1"}, {"X-Kavrix-Key", key}}},
      {"localhost origin", {{"Origin", "http://localhost:" + std::to_string(port)}, {"X-Kavrix-Key", key}}},
      {"null origin", {{"Origin", "null"}, {"X-Kavrix-Key", key}}},
      {"foreign host", {{"Host", "evil.example:" + std::to_string(port)}, {"Origin", origin()}, {"X-Kavrix-Key", key}}},
      {"localhost host", {{"Host", "localhost:" + std::to_string(port)}, {"Origin", origin()}, {"X-Kavrix-Key", key}}},
      {"host without port", {{"Host", "127.0.0.1"}, {"Origin", origin()}, {"X-Kavrix-Key", key}}},
  };
  for (const auto& c : cases) {
    auto res = fetch(port, "POST", "/ipc/echo", c.headers, "{}");
    EXPECT_EQ(res.status, 403) << c.what;
    // The text is the same for each case, so the caller does not learn which check failed.
    EXPECT_EQ(res.body, R"({"ok":false,"error":"forbidden"})") << c.what;
  }
  // Correct headers do not help a GET: commands are taken by POST, and this request must not count
  // as a call either.
  EXPECT_EQ(fetch(port, "GET", "/ipc/echo", call_headers()).status, 405);
  EXPECT_EQ(dispatch.call_count(), 0u);
  // The same headers with everything in place do reach it.
  EXPECT_EQ(call("echo").status, 200);
  EXPECT_EQ(dispatch.call_count(), 1u);
}

TEST_F(HeadlessHostTest, PageRequestsWithForeignHostOrOriginAreRefused) {
  const std::string target = "/?token=" + host->access_token();
  EXPECT_EQ(fetch(port, "GET", target, {{"Host", "evil.example:" + std::to_string(port)}}).status, 403);
  EXPECT_EQ(fetch(port, "GET", target, {{"Origin", "http://evil.example"}}).status, 403);
  // The token is right in all three requests. This one passes with the host's own origin, so the
  // two above failed because of their Host and Origin.
  EXPECT_EQ(fetch(port, "GET", target, {{"Origin", origin()}}).status, 200);
}

TEST_F(HeadlessHostTest, BodyOverTheCapIsRefused) {
  // Exactly at the cap is taken.
  std::string at_cap = R"({"pad":")" + std::string(4096 - 10, 'x') + R"("})";
  // The text around the filler is 8 characters before and 2 after, so 4096 - 10 = 4086 x's give
  // exactly 4096 bytes. The next body has 4087 and is one byte over.
  ASSERT_EQ(at_cap.size(), 4096u);
  EXPECT_EQ(call("echo", at_cap).status, 200);
  EXPECT_EQ(dispatch.call_count(), 1u);

  std::string over = R"({"pad":")" + std::string(4096 - 9, 'x') + R"("})";
  auto res = call("echo", over);
  EXPECT_EQ(res.status, 413);
  EXPECT_EQ(res.body, R"({"ok":false,"error":"request body too large"})");

  // A chunked body shows its size only as it arrives.
  std::string chunked = request_text("POST", "/ipc/echo", port,
                                     {{"Origin", origin()}, {"X-Kavrix-Key", host->invoke_key()},
                                      {"Transfer-Encoding", "chunked"}});
  char size_line[32];
  // A chunk starts with its length in hex: 4097 bytes give "1001". The zero-length chunk appended
  // after the data ends the body.
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", over.size());
  chunked += size_line + over + "\r\n0\r\n\r\n";
  Connection c(port);
  c.send(chunked);
  auto chunked_res = c.read_response();
  ASSERT_TRUE(chunked_res);
  EXPECT_EQ(chunked_res->status, 413);
  // Still the single call from the body at the cap; neither refused body was dispatched.
  EXPECT_EQ(dispatch.call_count(), 1u);
}

TEST_F(HeadlessHostTest, ExpectContinueIsAnsweredBeforeTheBody) {
  Connection c(port);
  auto headers = call_headers();
  headers.push_back({"Expect", "100-continue"});
  // Setting the length by hand keeps request_text from adding its own, which would be 0 as no body
  // is passed. The head then promises two bytes that are held back until the host asks for them.
  headers.push_back({"Content-Length", "2"});
  c.send(request_text("POST", "/ipc/echo", port, headers));
  // read_response returns right after the head of a 100, so the final answer stays for the second
  // call.
  auto interim = c.read_response();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  c.send("{}");
  auto final_res = c.read_response();
  ASSERT_TRUE(final_res);
  EXPECT_EQ(final_res->status, 200);
  EXPECT_EQ(final_res->body, R"({"ok":true,"value":{}})");
}

TEST_F(HeadlessHostTest, OversizedDeclaredBodyIsRefusedWithoutContinue) {
  Connection c(port);
  auto headers = call_headers();
  headers.push_back({"Expect", "100-continue"});
  // Far over the cap of 4096, and no body ever follows. A host that waited for it would leave the
  // client without an answer until its time-out, and the ASSERT below would fail.
  headers.push_back({"Content-Length", "1000000"});
  c.send(request_text("POST", "/ipc/echo", port, headers));
  auto res = c.read_response();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(dispatch.call_count(), 0u);
}

TEST_F(HeadlessHostTest, KeepAliveServesSeveralCallsOnOneConnection) {
  Connection c(port);
  // Each round sends another number, so an answer left over from the round before would be
  // noticed. A connection closed in between would give no response at all.
  for (int i = 0; i < 3; ++i) {
    c.send(request_text("POST", "/ipc/echo", port, call_headers(), R"({"i":)" + std::to_string(i) + "}"));
    auto res = c.read_response();
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->body, R"({"ok":true,"value":{"i":)" + std::to_string(i) + "}}");
  }
}

TEST_F(HeadlessHostTest, EventsReachAnOpenStream) {
  Connection c(port);
  // A browser's EventSource cannot set request headers, so the key travels in the query here.
  c.send(request_text("GET", "/events?key=" + host->invoke_key(), port));
  // The stream has no end to wait for, so the test reads up to the blank line after the head
  // instead of a whole response.
  auto head = c.read_until("\r\n\r\n");
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
  // Clears the head so that the comparison below sees nothing but events. Nothing has been emitted
  // yet, so no frame is lost.
  c.consume();

  auto sink = host->events();
  sink->emit("tray-open-setup", nullptr);
  sink->emit("cache-refresh-done", nlohmann::json{{"symbol", "XAUUSD"}, {"total", 1200}});
  // The marker is the end of the second frame, so the read covers both, and the comparison also
  // checks that they keep the order of emission.
  auto frames = c.read_until("1200}\n\n");
  EXPECT_EQ(frames,
            "event: tray-open-setup\ndata: null\n\n"
            "event: cache-refresh-done\ndata: {\"symbol\":\"XAUUSD\",\"total\":1200}\n\n");
}

TEST_F(HeadlessHostTest, EventsNeedTheKey) {
  // No key, a wrong one of the right length, and the access token, which opens the page but not
  // the stream.
  EXPECT_EQ(fetch(port, "GET", "/events").status, 403);
  EXPECT_EQ(fetch(port, "GET", "/events?key=" + std::string(64, '1')).status, 403);
  EXPECT_EQ(fetch(port, "GET", "/events?key=" + host->access_token()).status, 403);
}

TEST_F(HeadlessHostTest, TrayItemRunsWithTheKey) {
  auto res = fetch(port, "POST", "/tray/open-setup", call_headers());
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true,"value":null})");
  // Read straight after the answer, so the action has to finish before the host replies.
  EXPECT_EQ(tray_runs.load(), 1);

  auto unknown = fetch(port, "POST", "/tray/quit-everything", call_headers());
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"ok":false,"error":"unknown tray item quit-everything"})");

  EXPECT_EQ(fetch(port, "POST", "/tray/open-setup", {{"Origin", origin()}}).status, 403);
  EXPECT_EQ(fetch(port, "POST", "/tray/open-setup", {{"X-Kavrix-Key", host->invoke_key()}}).status, 403);
  // Neither the unknown item nor the two requests lacking a key or an origin ran the action again.
  EXPECT_EQ(tray_runs.load(), 1);
}

// Replies and events that come after the host is gone are dropped, not
// delivered into freed memory. Only AddressSanitizer sees a fault here.
TEST_F(HeadlessHostTest, UnderSanitizersLateReplyAndEventAfterShutdownTouchNoFreedMemory) {
  // The call gets no reply and ends when its connection does, and fetch then throws. The exception
  // must be caught here, because one that leaves a thread's function ends the program.
  std::thread caller([this] {
    try {
      call("hold");
    } catch (...) {
    }
  });
  // Waits up to 500 times 2 ms, about a second, for the request to arrive; stopping earlier would
  // leave no reply to test with.
  for (int i = 0; i < 500 && dispatch.call_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(dispatch.call_count(), 1u);
  // Taken while the host exists, because it is used after the host is destroyed.
  auto sink = host->events();
  // run must have returned before the host is destroyed, hence stop, join, reset. The caller is
  // joined last, as the shutdown is what releases it. TearDown then finds a null host and a
  // finished runner and does nothing.
  host->stop();
  runner.join();
  host.reset();
  caller.join();
  Reply held;
  {
    std::lock_guard lock(dispatch.mutex);
    held = dispatch.held;
  }
  // Makes sure a real reply was kept; without it the call below would not test a late answer.
  ASSERT_TRUE(held);
  held(nlohmann::json(1));
  sink->emit("tray-open-setup", nullptr);
}

TEST(HeadlessHostOpen, BusyPortIsAnError) {
  HostOptions options;
  options.port = 0;
  // open alone takes the port, without run. first must stay alive until the second attempt, or the
  // port would be free again.
  auto first = HeadlessHost::open(options, AppContext{});
  ASSERT_TRUE(first);
  options.port = (*first)->port();
  auto second = HeadlessHost::open(options, AppContext{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(),
            "IO error: cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": Address already in use");
}

TEST(RunHeadlessHost, BusyPortIsReportedNotServed) {
  HostOptions options;
  options.port = 0;
  auto holder = HeadlessHost::open(options, AppContext{});
  ASSERT_TRUE(holder);
  options.port = (*holder)->port();
  RecordingDispatch dispatch;
  // Returns at once with the error text. Had it begun to serve, this call would block and the test
  // would hang.
  auto status = run_headless_host(options, dispatch);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "IO error: cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": Address already in use");
}

}  // namespace
}  // namespace kavrix::desktop
