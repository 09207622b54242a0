/*
 * Tests a table of Brotli-compressed files held in memory: exact lookup by path, turning a request
 * path into a table path, decompression and the content type per extension. The tests share one
 * constant table, built below from two streams, and hand its entries to the functions directly. No
 * test changes the table, so they can run in any order.
 */
#include "desktop/embedded_files.h"

#include <gtest/gtest.h>

namespace ondara {
namespace {

// Brotli streams made with the brotli tool.
const unsigned char kIndex[] = {0x0f, 0x05, 0x80, 0x3c, 0x68, 0x31, 0x3e, 0x68,
                                0x69, 0x3c, 0x2f, 0x68, 0x31, 0x3e, 0x03};  // "<h1>hi</h1>"
// The comment text is 14 characters long, the size that the /assets/app.js entry states for the
// decompressed result.
const unsigned char kScript[] = {0x8f, 0x06, 0x80, 0x63, 0x6f, 0x6e, 0x73, 0x6f, 0x6c, 0x65, 0x2e,
                                 0x6c, 0x6f, 0x67, 0x28, 0x31, 0x29, 0x03};  // "console.log(1)"

// Each entry holds the path, the compressed bytes, their count and the size expected after
// decompression. /broken.txt reuses a sound stream that yields 14 bytes but claims 99, so only the
// size gives the damage away.
const EmbeddedFile kFiles[] = {
    {"/assets/app.js", kScript, sizeof kScript, 14},
    {"/broken.txt", kScript, sizeof kScript, 99},  // wrong size: a damaged entry
    {"/index.html", kIndex, sizeof kIndex, 11},
};
// The count must follow the array: an entry added above stays outside the table until the 3 is
// raised.
const EmbeddedTable kTable{kFiles, 3};

TEST(EmbeddedFiles, FindsOnlyExactPaths) {
  struct Case {
    const char* path;
    const char* expected;  // nullptr: not found
  } cases[] = {
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/missing.html", nullptr},
      {"/index.html/", nullptr},
      {"/INDEX.HTML", nullptr},
      {"/assets/../index.html", nullptr},
      {"index.html", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const EmbeddedFile* file = find_embedded_file(kTable, c.path);
    if (c.expected) {
      ASSERT_NE(file, nullptr) << c.path;
      EXPECT_STREQ(file->path, c.expected);
    } else {
      EXPECT_EQ(file, nullptr) << c.path;
    }
  }
}

// The query or fragment goes first and an empty path or "/" then becomes the index page, so
// "/?mini=1" ends as "/index.html". Dot segments and percent escapes stay as they came.
TEST(EmbeddedFiles, RequestPathDropsQueryAndFragmentWithoutNormalising) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},          {"", "/index.html"},
      {"/?mini=1", "/index.html"},   {"/index.html?mini=1", "/index.html"},
      {"/a.js#top", "/a.js"},        {"/a/../b.js", "/a/../b.js"},
      {"/a%2e%2e/b", "/a%2e%2e/b"},
  };
  for (const auto& [uri_path, expected] : cases) {
    EXPECT_EQ(embedded_request_path(uri_path), expected) << uri_path;
  }
}

TEST(EmbeddedFiles, DecompressesAndRejectsDamagedEntries) {
  Result<std::string> index = decompress_embedded_file(*find_embedded_file(kTable, "/index.html"));
  ASSERT_TRUE(index.ok()) << index.error_text();
  EXPECT_EQ(*index, "<h1>hi</h1>");
  Result<std::string> script = decompress_embedded_file(*find_embedded_file(kTable, "/assets/app.js"));
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(*script, "console.log(1)");
  Result<std::string> broken = decompress_embedded_file(*find_embedded_file(kTable, "/broken.txt"));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error_text(), "embedded file /broken.txt is damaged");
}

// The dot must be in the last path segment: "/assets.d/noextension" has one in its folder name
// only and gets the fallback type.
TEST(EmbeddedFiles, ContentTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-3f2a.js", "text/javascript; charset=utf-8"},
      {"/assets/x.css", "text/css; charset=utf-8"},
      {"/headphones-autoeq.json", "application/json"},
      {"/ondara-icon.svg", "image/svg+xml"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets.d/noextension", "application/octet-stream"},
      {"/README", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for_path(path), type) << path;
}

}  // namespace
}  // namespace ondara
