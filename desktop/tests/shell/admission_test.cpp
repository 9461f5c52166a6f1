/*
 * Checks which requests the desktop host lets in, by passing hand-built request heads and one
 * fixed host identity to `admit`. A table row takes a valid head, usually changes one thing, and
 * states either no refusal or the exact status, text and JSON flag expected. Rows with two faults
 * at once fix the order of the checks. The last test covers the query lookup on its own.
 */
#include "shell/admission.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kavrix::desktop::detail {
namespace {

// Key and token have the same length but different letters, so a test can tell when one is taken
// for the other.
const std::string kKey(64, 'a');
const std::string kToken(64, 't');
// Built from the two constants above, which must stay defined before it. The 100 is the cap on a
// body's length: 100 passes and 101 is refused.
const HostIdentity kOwn{"127.0.0.1:1430", "http://127.0.0.1:1430", kKey, 100, kToken, "kavrix_token_1430"};
// The cookie's name carries the port, and the same token under another port's name does not count.
const std::string kCookie = "kavrix_token_1430=" + kToken;

// A command call the host serves.
RequestHead call(std::string_view path = "/ipc/echo") {
  // Each count says how often the header came, apart from its value, so a row can pose a repeated
  // header without any parsing. A change that removes a header should set its count to 0 as well.
  return {.method = Method::Post, .path = path, .host = kOwn.host, .host_count = 1, .origin = kOwn.origin,
          .origin_count = 1, .key = kKey, .key_count = 1};
}
// A request of the page's as a browser sends it once the page has loaded:
// with the token's cookie.
RequestHead page(std::string_view path = "/", std::string_view query = "") {
  // There is no Origin here, and the page is served all the same; a call without one is refused.
  // An Origin that is present must be our own in both cases.
  return {.method = Method::Get, .path = path, .query = query, .host = kOwn.host, .host_count = 1, .cookie = kCookie};
}
// The same without the cookie.
RequestHead bare(std::string_view path = "/", std::string_view query = "") {
  return {.method = Method::Get, .path = path, .query = query, .host = kOwn.host, .host_count = 1};
}
// Works on its own copy of the head, so no row sees another row's change.
RequestHead with(RequestHead head, const std::function<void(RequestHead&)>& change) {
  change(head);
  return head;
}

TEST(Admission, Table) {
  // This answer comes before the Host check: a repeated Host that is also foreign gets 400, not
  // 403.
  constexpr std::string_view dup = "duplicate Host, Origin or X-Kavrix-Key header";
  // Used where just the token is missing or wrong. The method and the body size are checked
  // earlier, so a POST without the token gets 405 and an oversized body 413.
  const Refusal no_token{403, "Forbidden: open the page with the address kavrix printed at start.", false};
  // The heads keep views of the query text, so the strings built here are named locals that
  // outlive the table; a temporary would leave its row dangling.
  const std::string token_query = "token=" + kToken;
  // As long as the real token, so the content has to be compared and not just the length.
  const std::string other_token_query = "token=" + std::string(64, 'u');
  const std::string other_cookie = "kavrix_token_1430=" + std::string(64, 'u');
  // Browsers share cookies between the ports of one host, so the name is what keeps hosts on
  // different ports apart.
  const std::string other_port_cookie = "kavrix_token_1431=" + kToken;
  const std::string cookies = "theme=dark; " + kCookie;
  // The event stream takes its key from the address, as a browser's EventSource cannot set headers
  // of its own. The key in a header does not open it, and neither does the page's cookie.
  const std::string events_query = "key=" + kKey;
  const std::string events_query_later = "a=1&key=" + kKey;
  const std::string events_query_other = "key=" + std::string(64, 'b');
  struct Case {
    std::string what;
    RequestHead head;
    // Empty means the request is let in.
    std::optional<Refusal> refusal;
  };
  // The manifest and its three icons need no cookie, since browsers fetch a manifest without
  // credentials by default. That holds for the exact path: another case, folder, suffix or
  // percent-encoding needs the token, while a query makes no difference. Method, Host and Origin
  // still apply to them. The JSON flag is true for paths under "/ipc/" and "/tray/" and false
  // elsewhere, so "/ipc" alone is treated as a page and its POST gets 405. For calls, a wrong
  // method is reported before a missing key or an oversized body.
  const std::vector<Case> cases = {
      {"a command call", call(), std::nullopt},
      {"a tray call", call("/tray/open-setup"), std::nullopt},
      {"a page file with the token's cookie", page("/assets/a.js"), std::nullopt},
      {"a page file from our own page", with(page(), [](auto& h) { h.origin = kOwn.origin; }), std::nullopt},
      {"the page by the address kavrix printed", bare("/", token_query), std::nullopt},
      {"the token's cookie among others", with(bare("/assets/a.js"), [&](auto& h) { h.cookie = cookies; }),
       std::nullopt},
      {"a call needs no cookie", call(), std::nullopt},
      {"the manifest without the cookie", bare("/manifest.webmanifest"), std::nullopt},
      {"the manifest's icon favicon.svg without the cookie", bare("/favicon.svg"), std::nullopt},
      {"the manifest's icon pwa-192.png without the cookie", bare("/pwa-192.png"), std::nullopt},
      {"the manifest's icon pwa-512.png without the cookie", bare("/pwa-512.png"), std::nullopt},
      {"the manifest with a query", bare("/manifest.webmanifest", "v=2"), std::nullopt},

      {"the page without the token", bare(), no_token},
      {"a page file without the token", bare("/assets/a.js"), no_token},
      {"another touch icon without the token", bare("/apple-touch-icon.png"), no_token},
      {"the entry document by name without the token", bare("/index.html"), no_token},
      {"a path below the manifest", bare("/manifest.webmanifest/x"), no_token},
      {"the manifest's name plus .html", bare("/manifest.webmanifest.html"), no_token},
      {"an icon's name under another folder", bare("/assets/pwa-192.png"), no_token},
      {"an icon's name in another case", bare("/PWA-192.PNG"), no_token},
      {"an icon's name percent-encoded", bare("/pwa%2D192.png"), no_token},
      {"another token in the address", bare("/", other_token_query), no_token},
      {"an empty token in the address", bare("/", "token="), no_token},
      {"another token in the cookie", with(bare(), [&](auto& h) { h.cookie = other_cookie; }), no_token},
      {"the token in another port's cookie", with(bare(), [&](auto& h) { h.cookie = other_port_cookie; }), no_token},
      {"the token as the invocation key only", with(bare(), [](auto& h) { h.key = kToken, h.key_count = 1; }),
       no_token},
      {"the event stream needs its key, not the cookie", bare("/events", events_query), std::nullopt},
      {"the event stream, key after another parameter", bare("/events", events_query_later), std::nullopt},
      {"a call's body at the cap", with(call(), [](auto& h) { h.body_length = 100; }), std::nullopt},

      {"Host twice", with(call(), [](auto& h) { h.host_count = 2; }), Refusal{400, dup, true}},
      {"Origin twice on a page", with(page(), [](auto& h) { h.origin_count = 2; }), Refusal{400, dup, false}},
      {"key twice", with(call(), [](auto& h) { h.key_count = 2; }), Refusal{400, dup, true}},
      {"Host twice comes before a foreign Host",
       with(page(), [](auto& h) { h.host_count = 2, h.host = "evil.example"; }), Refusal{400, dup, false}},

      {"a foreign Host on a call", with(call(), [](auto& h) { h.host = "evil.example:1430"; }),
       Refusal{403, "forbidden", true}},
      {"a foreign Host on a page", with(page(), [](auto& h) { h.host = "localhost:1430"; }),
       Refusal{403, "forbidden", false}},
      {"no Host", with(page(), [](auto& h) { h.host = "", h.host_count = 0; }), Refusal{403, "forbidden", false}},
      {"a call without Origin", with(call(), [](auto& h) { h.origin = "", h.origin_count = 0; }),
       Refusal{403, "forbidden", true}},
      {"a call from a foreign page", with(call(), [](auto& h) { h.origin = "http://evil.example"; }),
       Refusal{403, "forbidden", true}},
      {"a page file for a foreign page", with(page(), [](auto& h) { h.origin = "http://evil.example"; }),
       Refusal{403, "forbidden", false}},

      {"a call by GET", with(call(), [](auto& h) { h.method = Method::Get; }),
       Refusal{405, "method not allowed", true}},
      {"a call without the key", with(call(), [](auto& h) { h.key = "", h.key_count = 0; }),
       Refusal{403, "forbidden", true}},
      {"a call with another key", with(call("/tray/x"), [](auto& h) { h.key = std::string_view(kKey).substr(1); }),
       Refusal{403, "forbidden", true}},
      {"a call by GET without the key comes first as the method",
       with(call(), [](auto& h) { h.method = Method::Get, h.key = ""; }), Refusal{405, "method not allowed", true}},

      {"the event stream by POST", with(page("/events", events_query), [](auto& h) { h.method = Method::Post; }),
       Refusal{405, "method not allowed", false}},
      {"the event stream without the key", page("/events"), Refusal{403, "forbidden", false}},
      {"the event stream with the key as a header only",
       with(page("/events"), [](auto& h) { h.key = kKey, h.key_count = 1; }), Refusal{403, "forbidden", false}},
      {"the event stream with another key", page("/events", events_query_other),
       Refusal{403, "forbidden", false}},

      {"a page by POST", with(page(), [](auto& h) { h.method = Method::Post; }),
       Refusal{405, "method not allowed", false}},
      {"the manifest by POST", with(bare("/manifest.webmanifest"), [](auto& h) { h.method = Method::Post; }),
       Refusal{405, "method not allowed", false}},
      {"an icon by another method", with(bare("/pwa-512.png"), [](auto& h) { h.method = Method::Other; }),
       Refusal{405, "method not allowed", false}},
      {"the manifest for a foreign page",
       with(bare("/manifest.webmanifest"), [](auto& h) { h.origin = "http://evil.example"; }),
       Refusal{403, "forbidden", false}},
      {"an icon under a foreign Host", with(bare("/favicon.svg"), [](auto& h) { h.host = "evil.example:1430"; }),
       Refusal{403, "forbidden", false}},
      {"a page by POST without the token comes first as the method",
       with(bare(), [](auto& h) { h.method = Method::Post; }), Refusal{405, "method not allowed", false}},
      {"a page by another method", with(page(), [](auto& h) { h.method = Method::Other; }),
       Refusal{405, "method not allowed", false}},
      {"\"/ipc\" is no call", with(call("/ipc"), [](auto& h) { h.origin = "", h.origin_count = 0; }),
       Refusal{405, "method not allowed", false}},

      {"a call's body over the cap", with(call(), [](auto& h) { h.body_length = 101; }),
       Refusal{413, "request body too large", true}},
      {"a page's body over the cap", with(page(), [](auto& h) { h.body_length = 1u << 30; }),
       Refusal{413, "request body too large", false}},
      {"a body over the cap without the token comes first as its size",
       with(bare(), [](auto& h) { h.body_length = 1u << 30; }), Refusal{413, "request body too large", false}},
      {"a call over the cap by GET comes first as the method",
       with(call(), [](auto& h) { h.method = Method::Get, h.body_length = 101; }),
       Refusal{405, "method not allowed", true}},
  };
  for (const auto& c : cases) {
    const auto got = admit(c.head, kOwn);
    // Stops the table at the first row whose outcome is of the wrong kind. Past this point a
    // refusal in `got` means the row has one too, so reading `c.refusal` below is valid.
    ASSERT_EQ(got.has_value(), c.refusal.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->status, c.refusal->status) << c.what;
      EXPECT_EQ(got->why, c.refusal->why) << c.what;
      EXPECT_EQ(got->json, c.refusal->json) << c.what;
    }
  }
}

TEST(Admission, QueryParameterIsDecodedAndFoundByItsWholeName) {
  // Both the position and the encoding are covered: the parameter comes second, and "%20" is read
  // as a space.
  EXPECT_EQ(query_param("a=1&token=x%20y", "token"), "x y");
  // A name that merely ends in "token" is passed over, and the search goes on to the next
  // parameter.
  EXPECT_EQ(query_param("xtoken=1&token=2", "token"), "2");
  // A name without "=" is present with an empty value, which differs from the nullopt for a name
  // that is absent. For admission an empty token is still refused, as the "token=" row shows.
  EXPECT_EQ(query_param("token", "token"), "");
  EXPECT_EQ(query_param("tok=1", "token"), std::nullopt);
  EXPECT_EQ(query_param("", "token"), std::nullopt);
}

}  // namespace
}  // namespace kavrix::desktop::detail
