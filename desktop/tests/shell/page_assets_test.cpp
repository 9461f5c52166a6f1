/*
 * Checks how the packed page is stored, found and sent, and the program that packs it. Most tests
 * fill a small in-memory table with compressed files and hand it to PageAssets, whose lookup turns
 * a request into one decompressed file. Others call the free functions directly: the choice of
 * coding, the bytes sent in that coding, the hashes of inline scripts and the security policy. The
 * last ones work on real files, comparing the compiled-in table with the built page on disk and
 * running the packer as a separate process in a temporary directory.
 */
#include "kavrix_desktop/shell/app_context.hpp"
#include "kavrix_desktop/shell/page_assets.hpp"

#include "shell/page_table.hpp"

#include "qz_core/testing/log_capture.hpp"
#include "qz_core/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kavrix::desktop {
namespace {

namespace fs = std::filesystem;

// The table is declared before the assets built from it and so outlives them.
class PageAssetsTest : public ::testing::Test {
protected:
  PageAssetsTest() {
    table.add("/index.html", "<html>index</html>")
        .add("/about.html", "<html>about</html>")
        .add("/docs/index.html", "<html>docs</html>")
        .add("/assets/index-abc123.js", "console.log(1)")
        .add("/assets/index-abc123.css", "body{}")
        .add("/favicon.svg", "<svg/>");
    assets = PageAssets(table.files());
  }
  testing::PageTable table;
  PageAssets assets;
};

// The forms are the path itself, the path with .html, the path with /index.html, and last the root
// index marked as a fallback. So /about finds /about.html and /docs finds /docs/index.html.
TEST_F(PageAssetsTest, LookupTriesFourFormsInOrder) {
  struct Case {
    std::string request;
    std::string path;
    bool fallback;
  };
  // Query and fragment are cut off and percent codes decoded before the search: /a%62out becomes
  // /about, as 0x62 is "b". "/?token=abc" is therefore a plain request for the index and no
  // fallback.
  const Case cases[] = {
      {"/", "/index.html", false},
      {"", "/index.html", false},
      {"/index.html", "/index.html", false},
      {"/about", "/about.html", false},
      {"/about.html", "/about.html", false},
      {"/docs", "/docs/index.html", false},
      {"/docs/", "/docs/index.html", false},
      {"/assets/index-abc123.js", "/assets/index-abc123.js", false},
      {"/assets/index-abc123.js?v=2#top", "/assets/index-abc123.js", false},
      {"/a%62out", "/about.html", false},
      {"/settings/bots", "/index.html", true},
      {"/assets/missing.js", "/index.html", true},
      {"/?token=abc", "/index.html", false},
  };
  for (const auto& c : cases) {
    auto asset = assets.lookup(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.path) << "request " << c.request;
    // The path alone cannot tell an index that was asked for from one standing in for an unknown
    // path; this flag does.
    EXPECT_EQ(asset->fallback, c.fallback) << "request " << c.request;
  }
}

TEST_F(PageAssetsTest, ServesDecompressedBodyWithTypeOfItsExtension) {
  auto js = assets.lookup("/assets/index-abc123.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "console.log(1)");
  EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(js->is_html());

  auto page = assets.lookup("/nowhere");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<html>index</html>");
  EXPECT_TRUE(page->is_html());
}

TEST(ContentType, ByExtension) {
  // In /dir.v2/file the dot belongs to the directory, so an extension counts only after the last
  // slash.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-x.js", "text/javascript; charset=utf-8"},
      {"/assets/index-x.css", "text/css; charset=utf-8"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/favicon.svg", "image/svg+xml"},
      {"/pwa-192.png", "image/png"},
      {"/font.woff2", "font/woff2"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST_F(PageAssetsTest, FallbackToIndexIsLogged) {
  qz::core::testing::LogCapture log;
  // Found through the .html form, so it must log nothing; the single event below belongs to the
  // second lookup.
  ASSERT_TRUE(assets.lookup("/about"));
  ASSERT_TRUE(assets.lookup("/trading/desk"));
  auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "asset not found; fallback to index.html");
  EXPECT_EQ(events[0].field("path"), "/trading/desk");
  EXPECT_EQ(events[0].fields.size(), 1u);
}

// The fallback itself needs index.html. Without it an unknown path is an error, while files that
// are in the table are still found.
TEST(PageAssets, WithoutIndexAnUnknownPathFails) {
  testing::PageTable table;
  table.add("/app.js", "x");
  PageAssets assets(table.files());
  EXPECT_TRUE(assets.lookup("/app.js"));
  auto missing = assets.lookup("/other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "IO error: the packed page has no index.html");
}

TEST(PreferredCoding, BrotliThenGzipThenIdentity) {
  struct Case {
    std::string_view accept;
    ContentCoding coding;
  };
  // Weights decide only between zero and not zero: "BR ; Q=0.5 , GZIP" still gives brotli, though
  // gzip weighs more. A star covers codings not named, so "br;q=0, *" gives gzip. Names must match
  // whole, which is why "brotli" is not br.
  const Case cases[] = {
      {"gzip, deflate, br, zstd", ContentCoding::Brotli},  // Chromium
      {"br", ContentCoding::Brotli},
      {"gzip, deflate", ContentCoding::Gzip},
      {"x-gzip", ContentCoding::Gzip},
      {"", ContentCoding::Identity},
      {"identity", ContentCoding::Identity},
      {"deflate, zstd", ContentCoding::Identity},
      {"br;q=0, gzip", ContentCoding::Gzip},
      {"BR ; Q=0.5 , GZIP", ContentCoding::Brotli},
      {"br;q=0.0, gzip;q=0", ContentCoding::Identity},
      {"*", ContentCoding::Brotli},
      {"*;q=0", ContentCoding::Identity},
      {"gzip;q=0, *", ContentCoding::Brotli},
      {"br;q=0, *", ContentCoding::Gzip},
      {"brotli, gzipped", ContentCoding::Identity},
  };
  for (const auto& c : cases) EXPECT_EQ(preferred_coding(c.accept), c.coding) << '"' << c.accept << '"';
}

TEST(PackedBody, EachCodingDecodesToTheFile) {
  const std::string text(5000, 'k');
  testing::PageTable table;
  table.add("/a.js", text);
  const PackedFile& file = table.files()[0];
  // Passed by reference: it goes in as the wanted coding and comes back as the one really used,
  // which the last check below depends on.
  ContentCoding coding = ContentCoding::Brotli;
  auto br = packed_body(file, coding);
  ASSERT_TRUE(br);
  EXPECT_EQ(*br, file.brotli);  // sent as packed, not compressed again
  coding = ContentCoding::Gzip;
  auto gz = packed_body(file, coding);
  ASSERT_TRUE(gz);
  EXPECT_EQ(*gz, file.gzip);
  EXPECT_EQ(testing::gunzip(*gz), text);
  coding = ContentCoding::Identity;
  EXPECT_EQ(packed_body(file, coding).value(), text);
  // A table without the gzip form answers gzip with the plain bytes.
  PackedFile brotli_only = file;
  // Empties the form in the copy alone; the table's entry stays as it was.
  brotli_only.gzip = {};
  coding = ContentCoding::Gzip;
  EXPECT_EQ(packed_body(brotli_only, coding).value(), text);
  // Reporting gzip here would label plain bytes as compressed, and a client would fail to decode
  // them.
  EXPECT_EQ(coding, ContentCoding::Identity);
}

TEST(Encode, ProducesWhatTheClientDecodes) {
  const std::string html = "<html><head><meta name=\"kavrix-invoke-key\" content=\"k\"></head></html>";
  EXPECT_EQ(testing::unbrotli(encode(html, ContentCoding::Brotli).value()), html);
  EXPECT_EQ(testing::gunzip(encode(html, ContentCoding::Gzip).value()), html);
  EXPECT_EQ(encode(html, ContentCoding::Identity).value(), html);
  // Even an empty text has to become a complete gzip stream, since the client will try to decode
  // it.
  EXPECT_EQ(testing::gunzip(encode("", ContentCoding::Gzip).value()), "");
}

TEST(PageAssets, DamagedEntryIsAnErrorNotGarbage) {
  // Both entries below hold views into this string, so it has to outlive them.
  const std::string compressed = testing::brotli("<html>hello</html>");
  // The first entry states the right size, 18, but its stream is cut in half; the second has a
  // whole stream and a false size of 99. Decompressing must therefore check both the end of the
  // stream and the length of the result.
  const PackedFile truncated{"/index.html", std::string_view(compressed).substr(0, compressed.size() / 2), 18, {}, {}};
  const PackedFile wrong_size{"/index.html", compressed, 99, {}, {}};
  for (const auto& f : {truncated, wrong_size}) {
    auto body = decompress(f);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().to_string(), "IO error: packed page file /index.html is damaged");
  }
}

TEST(InlineScriptHashes, HashesOnlyInlineScripts) {
  const std::string html =
      "<html><head>"
      "<script type=\"module\" crossorigin src=\"/assets/index-1.js\"></script>"
      "<script data-src=\"x\">alert(1)</script>"
      "<SCRIPT>alert(1)</SCRIPT>"
      "<script></script>"
      "<scripts>not a script</scripts>"
      "</head></html>";
  // alert(1) occurs twice but is listed once. It counts although one tag has data-src, which is
  // not src, and the other is in capitals. The tag named scripts is no script and adds nothing.
  const std::vector<std::string> expected = {
      "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='",  // alert(1), once
      "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",  // the empty script
  };
  EXPECT_EQ(inline_script_hashes(html), expected);
  EXPECT_TRUE(inline_script_hashes("<html><script src='/a.js'></script></html>").empty());
}

TEST(ContentSecurityPolicy, EightDirectivesWithHashesAndHostOrigin) {
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(content_security_policy("https://updates.kavrix.app", hashes, HostKind::Desktop),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-AAA=' 'sha256-BBB='; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "connect-src ipc: http://ipc.localhost https://ipc.localhost https://updates.kavrix.app; "
            "font-src 'self' data:; object-src 'none'; base-uri 'self'; frame-src 'none'");
  // Compared with the desktop policy, connect-src gains 'self', which the headless page needs to
  // call its own origin, and frame-src is left out.
  EXPECT_EQ(content_security_policy("https://u.example", {}, HostKind::Headless),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "connect-src ipc: http://ipc.localhost https://ipc.localhost https://u.example 'self'; "
            "font-src 'self' data:; object-src 'none'; base-uri 'self'");
}

// The table compiled into this program holds every file of the built page,
// byte for byte, in both forms.
TEST(PackedPage, HoldsTheBuiltPage) {
  const fs::path dist = fs::path(KAVRIX_SOURCE_DIR) / "apps/web/dist";
  std::size_t count = 0;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    ++count;
    // generic_string writes forward slashes on each platform, so the key has the form of a URL
    // path.
    const std::string key = "/" + fs::relative(item.path(), dist).generic_string();
    // find looks for this exact path. lookup would answer a missing file with the index and hide
    // the gap.
    const PackedFile* file = PageAssets(packed_page()).find(key);
    ASSERT_NE(file, nullptr) << key;
    auto body = decompress(*file);
    ASSERT_TRUE(body) << key;
    EXPECT_EQ(*body, qz::core::testing::read_file(item.path())) << key;
    EXPECT_EQ(testing::gunzip(file->gzip), *body) << key;
    // Very small or already compressed files can grow a little under brotli, so the limit is the
    // plain size plus a few bytes.
    EXPECT_LT(file->brotli.size(), file->size + 16) << key;
  }
  // Each file on disk was found above, so equal counts mean that the table holds no extra entries
  // either.
  EXPECT_EQ(packed_page().size(), count);
  EXPECT_NE(app_context().assets.find("/index.html"), nullptr);
}

class PackPageTool : public ::testing::Test {
protected:
  void SetUp() override { fs::create_directories(dir / "dist/assets"); }
  // Gives the status from std::system, where 0 means success. The tool's messages are thrown away,
  // so an expected refusal does not clutter the test output.
  int pack() {
    const std::string cmd = std::string(KAVRIX_BINARY_DIR) + "/desktop/kavrix_pack_page " + (dir / "dist").string() +
                            " " + (dir / "out.cpp").string() + " 2>/dev/null";
    return std::system(cmd.c_str());
  }
  qz::core::testing::TempDir temp;
  // Initialized from temp, which therefore has to be declared first.
  const fs::path dir = temp.path();
};

TEST_F(PackPageTool, CarriesInlineScriptHashesOfIndex) {
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // tool starts.
  std::ofstream(dir / "dist/index.html") << "<html><head><script>alert(1)</script></head></html>";
  std::ofstream(dir / "dist/assets/app-1.js") << "console.log(1)";
  ASSERT_EQ(pack(), 0);
  const std::string out = qz::core::testing::read_file(dir / "out.cpp");
  EXPECT_NE(out.find("\"/index.html\""), std::string::npos);
  EXPECT_NE(out.find("\"/assets/app-1.js\""), std::string::npos);
  // The same hash that inline_script_hashes gives for alert(1) above, so the packer and the
  // library agree on it.
  EXPECT_NE(out.find("'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"), std::string::npos);
}

TEST_F(PackPageTool, RefusesAPageWithoutIndex) {
  std::ofstream(dir / "dist/assets/app-1.js") << "console.log(1)";
  EXPECT_NE(pack(), 0);
  // A non-zero status is not enough: an output file left behind could still be picked up by a
  // later build step.
  EXPECT_FALSE(fs::exists(dir / "out.cpp"));
}

}  // namespace
}  // namespace kavrix::desktop
