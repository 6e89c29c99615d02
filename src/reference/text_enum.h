// TextEnum: the shape shared by the reference data's text-valued kinds
// (emission modes, antenna kinds, source kinds, weather quantities,
// propagation modes). A value is its own protocol name and compares byte
// for byte; it may hold any text, so a name read from the wire can be
// carried and then tested for membership in its table.
//
//   SourceKind kind("MICROPHONE");
//   if (kind == SourceKind::MICROPHONE) ...
//   std::string wire = kind.Text();
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace tarvo {

template <typename Tag>
class TextEnum {
 public:
  TextEnum() = default;
  explicit TextEnum(std::string_view text) : text_(text) {}

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }

  friend bool operator==(const TextEnum& a, const TextEnum& b) { return a.text_ == b.text_; }
  friend bool operator==(const TextEnum& a, std::string_view b) { return a.text_ == b; }
  friend std::strong_ordering operator<=>(const TextEnum& a, const TextEnum& b) { return a.text_ <=> b.text_; }

 private:
  std::string text_;
};

}  // namespace tarvo
