// The interface's built files, embedded in the program.
//
// The build turns a folder (the interface's `npm run build` output) into a
// generated source file that fills an AssetTree (see embed_assets.cmake);
// the asset server answers GET requests from it. "/" is the tree's
// index.html.
//
//   AssetTree tree = WebAssets();               // generated function
//   const Asset* a = tree.Find("/");           // index.html
//   std::string_view type = a->content_type;   // "text/html; charset=utf-8"
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::kit {

struct Asset {
  std::span<const unsigned char> data;
  std::string content_type;
};

class AssetTree {
 public:
  // `path` is relative to the tree's root, with "/" between segments
  // ("index.html", "assets/app.js"); the bytes must outlive the tree
  // (they are the program's own read-only data).
  void Add(std::string path, std::span<const unsigned char> data);

  // Looks up a request path such as "/" or "/assets/app.js"; nullptr when
  // the tree has no such file.
  const Asset* Find(std::string_view request_path) const;

  std::size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }

 private:
  std::map<std::string, Asset, std::less<>> files_;
};

// The Content-Type sent for a file, chosen by its name's ending.
std::string ContentTypeFor(std::string_view path);

}  // namespace tarvo::kit
