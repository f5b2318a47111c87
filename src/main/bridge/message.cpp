#include "main/bridge/message.hpp"

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "base/utf8.hpp"

namespace veltara::bridge {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at text[at] (at the backslash), or -1.
long escape_unit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (size_t k = at + 2; k < at + 6; ++k) {
    const int v = hex_value(text[k]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

// Length of the well-formed UTF-8 sequence at text[at], or 0.
size_t utf8_length(std::string_view text, size_t at) {
  const Utf8Sequence sequence = decode_utf8(text, at);
  return sequence.valid ? sequence.length : 0;
}

// Builds the document as the parser reads it. Members are appended to the ordered object's
// storage directly; a per-object index finds a repeated key without searching.
class Builder : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  Json root;
  std::string error_;
  bool too_deep = false;

 private:
  using Members = std::vector<std::pair<const std::string, Json>>;

  // Places a value in the current container; answers where it went.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      auto& array = top.value->get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    auto& members = static_cast<Members&>(top.value->get_ref<Json::object_t&>());
    if (const auto found = top.index.find(key_); found != top.index.end()) {
      Json& slot = members[found->second].second;
      slot = std::move(value);
      return &slot;
    }
    top.index.emplace(key_, members.size());
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }
  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    if (stack_.size() >= max_depth_) {
      too_deep = true;
      return false;
    }
    Json* at = place(std::move(container));
    stack_.push_back({at, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  struct Frame {
    Json* value;
    std::unordered_map<std::string, size_t> index;
  };
  size_t max_depth_;
  std::vector<Frame> stack_;
  std::string key_;
};

void append_escaped_byte(std::string& out, unsigned char byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
  out += buffer;
}

}  // namespace

std::string well_formed_message(std::string_view text) {
  std::string out;
  bool changed = false;
  size_t copied = 0;  // text[copied, i) is still to be copied
  const auto replace = [&](size_t at, size_t length, std::string_view with) {
    out.append(text.substr(copied, at - copied));
    out.append(with);
    copied = at + length;
    changed = true;
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      const long unit = escape_unit(text, i);
      if (unit < 0) {
        i += 2;  // another escape (\\, \", \n...): its second character is not a backslash
        continue;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long low = escape_unit(text, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
          continue;
        }
        replace(i, 6, "\\ufffd");
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
      }
      i += 6;
      continue;
    }
    const size_t length = utf8_length(text, i);
    if (length == 0) {
      replace(i, 1, kReplacement);
      i += 1;
      continue;
    }
    i += length;
  }
  if (!changed) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

Result<Json> parse_message(std::string_view message, size_t max_depth) {
  const std::string text = well_formed_message(message);
  Builder builder(max_depth);
  const bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (builder.too_deep) return make_error("message nested too deeply");
  if (!ok) return make_error(builder.error_.empty() ? "unreadable message" : builder.error_);
  return std::move(builder.root);
}

std::string capped(std::string_view text, size_t limit) {
  size_t at = 0;
  size_t characters = 0;
  while (at < text.size() && characters < limit) {
    const size_t length = utf8_length(text, at);
    at += length == 0 ? 1 : length;
    ++characters;
  }
  if (at >= text.size()) return std::string(text);
  return std::string(text.substr(0, at)) + "…";
}

std::string loggable(std::string_view text, size_t limit) {
  std::string out;
  size_t characters = 0;
  size_t at = 0;
  for (; at < text.size() && characters < limit; ++characters) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const size_t length = utf8_length(text, at);
    if (length == 0) {
      append_escaped_byte(out, byte);
      ++at;
      continue;
    }
    const std::string_view one = text.substr(at, length);
    at += length;
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\0') {
      out += "\\0";
    } else if (byte < 0x20 || byte == 0x7F) {
      append_escaped_byte(out, byte);
    } else if (length == 2 && byte == 0xC2 &&
               static_cast<unsigned char>(one[1]) < 0xA0) {  // C1 controls
      out += "\\u00";
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned char>(one[1]));
      out += buffer;
    } else if (one == "\u2028") {
      out += "\\u2028";
    } else if (one == "\u2029") {
      out += "\\u2029";
    } else {
      out += one;
    }
  }
  if (at < text.size()) out += "…";
  return out;
}

}  // namespace veltara::bridge
