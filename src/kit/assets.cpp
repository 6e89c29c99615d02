// Asset lookup and content types.
#include "kit/assets.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace tarvo::kit {

void AssetTree::Add(std::string path, std::span<const unsigned char> data) {
  while (path.starts_with('/')) path.erase(0, 1);
  std::string type = ContentTypeFor(path);
  files_.insert_or_assign(std::move(path), Asset{data, std::move(type)});
}

const Asset* AssetTree::Find(std::string_view request_path) const {
  while (request_path.starts_with('/')) request_path.remove_prefix(1);
  std::string key(request_path);
  if (key.empty() || key.ends_with('/')) key += "index.html";
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : &it->second;
}

std::string ContentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  std::string lower = AsciiLower(path);
  for (const auto& [ending, type] : kTypes) {
    if (lower.ends_with(ending)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace tarvo::kit
