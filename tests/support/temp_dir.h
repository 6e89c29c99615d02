// A fresh folder under the temporary folder ($TMPDIR or /tmp), removed with
// everything in it when the owner ends, whichever way the test went.
//
//   TempDir dir("tarvo-engine");            // <tmp>/tarvo-engine-a81Kx2
//   std::ofstream(dir.File("tone.wav")) << ...;
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::testing_support {

class TempDir {
 public:
  // The name is the prefix and six random characters; a prefix holds no '/'.
  explicit TempDir(std::string_view prefix = "tarvo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvo::testing_support
