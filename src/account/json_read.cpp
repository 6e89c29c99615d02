// A SAX-built DOM that keeps the text of non-integer numbers.
#include "account/json_read.h"

#include <fmt/format.h>

#include <vector>

namespace tarvo {
namespace {

class RawNumberDom {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return Put(Json(nullptr)); }
  bool boolean(bool v) { return Put(Json(v)); }
  bool number_integer(number_integer_t v) { return Put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return Put(Json(v)); }
  bool number_float(number_float_t, const string_t& raw) {
    return Put(Json::binary(std::vector<std::uint8_t>(raw.begin(), raw.end()), kRawNumberTag));
  }
  bool string(string_t& v) { return Put(Json(std::move(v))); }
  bool binary(binary_t& v) { return Put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool key(string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_ = fmt::format("not one JSON value (error at byte {})", position);
    return false;
  }

  Json& result() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool Open(Json container) {
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth);
      return false;
    }
    stack_.push_back(Frame{std::move(container), {}});
    return true;
  }

  struct Frame {
    Json value;
    std::string key;
  };

  bool Put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().value.is_object()) {
      stack_.back().value[stack_.back().key] = std::move(v);
    } else {
      stack_.back().value.push_back(std::move(v));
    }
    return true;
  }
  bool Close() {
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    return Put(std::move(done));
  }

  std::vector<Frame> stack_;
  Json root_;
  std::string error_;
};

}  // namespace

Result<Json> ParseAnswerJson(std::string_view text) {
  RawNumberDom dom;
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &dom, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    return Fail(kJsonSyntax, dom.error().empty() ? std::string("not one JSON value") : dom.error());
  }
  return std::move(dom.result());
}

std::string RawNumberText(const Json& v) {
  if (v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kRawNumberTag) {
    const auto& bytes = v.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  if (v.is_number_unsigned()) return std::to_string(v.get<Json::number_unsigned_t>());
  if (v.is_number_integer()) return std::to_string(v.get<Json::number_integer_t>());
  return {};
}

std::string ScalarJsonText(const Json& v) {
  if (v.is_binary() || v.is_number()) return RawNumberText(v);
  if (v.is_object()) return v.empty() ? "{}" : "{...}";
  if (v.is_array()) return v.empty() ? "[]" : "[...]";
  return DumpJson(v);
}

}  // namespace tarvo
