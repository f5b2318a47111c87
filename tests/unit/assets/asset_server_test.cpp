#include "main/assets/asset_server.hpp"

#ifndef VELTARA_PAGES_STORED
#include <brotli/encode.h>
#endif
#include <gtest/gtest.h>

#include <deque>

namespace veltara::assets {
namespace {

// A small embedded set compressed the way the build compresses pages (stored as they are where the
// build carries them uncompressed).
class AssetServerTest : public ::testing::Test {
 protected:
  void add(const char* path, const std::string& content) {
#ifdef VELTARA_PAGES_STORED
    auto& buffer = buffers_.emplace_back(content.begin(), content.end());
    table_.push_back({path, buffer.data(), buffer.size(), content.size()});
#else
    auto& buffer = buffers_.emplace_back(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    size_t size = buffer.size();
    ASSERT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, content.size(),
        reinterpret_cast<const uint8_t*>(content.data()), &size, buffer.data()));
    table_.push_back({path, buffer.data(), size, content.size()});
#endif
  }
  void SetUp() override {
    add("/index.html", "<html><head></head><body>Loading Veltara...</body></html>");
    add("/splash_korvane.html", "korvane splash");
    add("/docs/index.html", "docs");
    add("/app.js", "console.log(1)");
  }
  AssetServer server() const {
    return AssetServer(table_);
  }

  std::deque<std::vector<uint8_t>> buffers_;
  std::vector<EmbeddedAsset> table_;
};

std::string header(const platform::AssetResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

TEST_F(AssetServerTest, ServesDecompressedPagesWithThePolicy) {
  const auto r = server().serve("/splash_korvane.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "korvane splash");
  EXPECT_EQ(r.mime_type, "text/html");
  EXPECT_EQ(header(r, "Content-Security-Policy"), kContentSecurityPolicy);
  EXPECT_EQ(server().serve("/app.js").mime_type, "text/javascript");
}

TEST_F(AssetServerTest, FallsBackThroughHtmlAndIndexToTheLoaderPage) {
  const struct {
    const char* path;
    const char* body;
  } cases[] = {
      {"/splash_korvane", "korvane splash"},
      {"/docs", "docs"},
      {"/docs/", "docs"},
      {"/splash_unknown.html", "<html><head></head><body>Loading Veltara...</body></html>"},
      {"/", "<html><head></head><body>Loading Veltara...</body></html>"},
      {"/splash_korvane.html?x=1#top", "korvane splash"},
      {"/splash%5Fkorvane.html", "korvane splash"},
  };
  for (const auto& c : cases) {
    const auto r = server().serve(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(header(r, "Content-Security-Policy"), kContentSecurityPolicy) << c.path;
  }
}

TEST_F(AssetServerTest, RefusesPathsThatTryToLeaveTheEmbeddedSet) {
  for (const char* path : {"/../etc/passwd", "/docs/../index.html", "/%2e%2e/etc/passwd",
                           "/docs%2findex.html", "/docs%2Findex.html", "/..%5cetc", "//etc/passwd",
                           "/a\\b", "/%00", "/%zz", "/%2", "/./index.html"}) {
    const auto r = server().serve(path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(header(r, "Content-Security-Policy"), kContentSecurityPolicy) << path;
  }
}

TEST_F(AssetServerTest, ACorruptEntryIsNotServed) {
  static const unsigned char garbage[] = {1, 2, 3, 4, 5};
  table_[1] = {"/splash_korvane.html", garbage, sizeof garbage, 14};
  EXPECT_EQ(server().serve("/splash_korvane.html").body,
            "<html><head></head><body>Loading Veltara...</body></html>");
}

}  // namespace
}  // namespace veltara::assets
