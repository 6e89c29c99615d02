// NEC-2 deck files: bounded read, then the parser.
#include "services/session/nec_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "nec/deck_parser.h"

namespace tarvo {
namespace {

// Reads a deck into memory under a fixed size limit, parses it and keeps only the wire count,
// frequency and ground name. ReadBounded stops at the first system or size error, so the parser
// sees complete text only.
std::unexpected<Error> SystemError(std::string_view what, const std::string& path, int err) {
  return Fail(codes::kIo, std::string(what) + " " + path + ": " + std::strerror(err));
}

std::unexpected<Error> TooLarge() {
  return Fail(nec::kNecInvalid, "NEC deck is larger than " + std::to_string(nec::kMaxNecDeckBytes) + " bytes");
}

// At most limit + 1 bytes of the file, so that a larger one is seen as such.
Result<std::string> ReadBounded(const std::string& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return SystemError("open", path, errno);
  const int fd = file.Get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SystemError("read", path, errno);
  // Only a regular file's size is trusted for an early refusal; a pipe, for one, is measured by
  // the read loop.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > nec::kMaxNecDeckBytes) return TooLarge();
  // The spare byte tells a deck of exactly the limit, which passes, from a longer one.
  std::string text(nec::kMaxNecDeckBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    // A signal may interrupt a read before any byte arrives; got is unchanged, so the same read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read", path, errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Catches what the size check could not, such as a file that grew after fstat.
  if (got > nec::kMaxNecDeckBytes) return TooLarge();
  // Cuts off the zero fill so the parser gets just the bytes read.
  text.resize(got);
  return text;
}

}  // namespace

Result<NecSummary> ImportNecDeck(const std::string& path) {
  auto text = ReadBounded(path);
  if (!text) return Fail(text.error());
  auto deck = nec::ParseNecDeck(*text, "deck");
  if (!deck) return Fail(deck.error().Wrap("import NEC deck"));
  return NecSummary{static_cast<int64_t>(deck->model.wires.size()), deck->frequencyMHz, deck->model.ground.Name()};
}

}  // namespace tarvo
