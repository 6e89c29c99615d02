// Temporary folders made with mkdtemp and removed whole.
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace tarvo::testing_support {

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp overwrites the trailing X's in place, so the template is a writable string ending in
  // them.
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A failed removal goes into ec, since a filesystem_error leaving this destructor would
  // terminate the process.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tarvo::testing_support
