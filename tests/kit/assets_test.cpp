// The embedded file tree: lookup, content types, and bytes that match the
// files the build embedded.
#include "kit/assets.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kit_test/page.h"

namespace tarvo::kit {
namespace {

std::string Bytes(const Asset* a) {
  return a == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(a->data.data()), a->data.size());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AssetTree, TheGeneratedTreeHoldsTheFolderByteForByte) {
  AssetTree tree = kit_test::TestPage();
  EXPECT_EQ(tree.size(), 4u);  // index.html, page.js, kit/runtime.js, kit/methods.js
  EXPECT_EQ(Bytes(tree.Find("/")), ReadFile(KIT_TEST_PAGE_DIR "/index.html"));
  EXPECT_EQ(Bytes(tree.Find("/index.html")), ReadFile(KIT_TEST_PAGE_DIR "/index.html"));
  EXPECT_EQ(Bytes(tree.Find("/page.js")), ReadFile(KIT_TEST_PAGE_DIR "/page.js"));
  EXPECT_EQ(Bytes(tree.Find("/kit/runtime.js")), ReadFile(KIT_RUNTIME_JS));
  // Looked up by one entry rather than compared with a file.
  EXPECT_NE(Bytes(tree.Find("/kit/methods.js")).find("Echo: 3000000001,"), std::string::npos);
}

TEST(AssetTree, FindsByRequestPathOnly) {
  static const unsigned char kA[] = {'a'};
  static const unsigned char kB[] = {'b'};
  AssetTree tree;
  // One path is added without a leading slash and one with it; both are then found by request
  // path.
  tree.Add("index.html", kA);
  tree.Add("/assets/app.js", kB);
  EXPECT_EQ(Bytes(tree.Find("/")), "a");
  EXPECT_EQ(Bytes(tree.Find("//assets/app.js")), "b");
  // A folder, a path with "..", a bare file name and another letter case all miss.
  for (const char* missing : {"/assets/", "/assets", "/../index.html", "/app.js", "/INDEX.HTML"}) {
    EXPECT_EQ(tree.Find(missing), nullptr) << missing;
  }
}

TEST(AssetTree, ContentTypeFollowsTheFileEnding) {
  // The ending counts in any letter case (".CSS"), while an unknown ending or none falls back to
  // application/octet-stream.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/app-1.js", "text/javascript; charset=utf-8"},
      {"style.CSS", "text/css; charset=utf-8"},
      {"world-map.png", "image/png"},
      {"icon.svg", "image/svg+xml"},
      {"a.woff2", "font/woff2"},
      {"data.bin", "application/octet-stream"},
      {"noending", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(ContentTypeFor(path), type) << path;
}

}  // namespace
}  // namespace tarvo::kit
