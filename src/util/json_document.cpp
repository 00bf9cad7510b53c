#include "util/json_document.h"

#include "util/codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qinghe {

using Json = nlohmann::ordered_json;

struct JsonDocument::Value {
    Json json = Json::object();
};

namespace {

// Deeper nesting than this is refused before parsing: the parser and the writer recurse.
constexpr int max_depth = 512;
// Writing an element this far past the end of an array is refused rather than padded.
constexpr std::size_t max_padding = 100000;

// One part of a path: a member name or an array index.
struct PathPart {
    std::string_view name; // UTF-8, within the path's text
    std::size_t index = 0;
    bool is_index = false;
};

bool is_digits(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

/// The UTF-8 text of a GBK path; an ASCII path is used as it is, without a copy.
class Utf8Path {
public:
    explicit Utf8Path(std::string_view gbk) {
        if (is_ascii(gbk)) {
            text_ = gbk;
        } else {
            converted_ = gbk_to_utf8(gbk);
            text_ = converted_;
        }
    }
    Utf8Path(const Utf8Path&) = delete;
    Utf8Path& operator=(const Utf8Path&) = delete;

    std::string_view text() const { return text_; }

private:
    std::string converted_;
    std::string_view text_;
};

// Reads the part of a UTF-8 path that starts at `i` and moves `i` past it; false when the path
// is malformed there. `first` tells whether no part came before.
bool next_part(std::string_view path, std::size_t& i, bool first, PathPart& part) {
    part = PathPart{};
    if (path[i] == '[') {
        const std::size_t close_pos = [&] {
            if (i + 1 < path.size() && (path[i + 1] == '"' || path[i + 1] == '\'')) {
                const std::size_t quote_end = path.find(path[i + 1], i + 2);
                return quote_end == std::string_view::npos ? quote_end : quote_end + 1;
            }
            return path.find(']', i + 1);
        }();
        if (close_pos == std::string_view::npos || close_pos >= path.size() ||
            path[close_pos] != ']') {
            return false;
        }
        const std::string_view inner = path.substr(i + 1, close_pos - i - 1);
        if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'')) {
            part.name = inner.substr(1, inner.size() - 2);
        } else if (is_digits(inner)) {
            std::from_chars(inner.data(), inner.data() + inner.size(), part.index);
            part.is_index = true;
        } else {
            return false;
        }
        i = close_pos + 1;
        return true;
    }
    if (!first) {
        if (path[i] != '.') {
            return false;
        }
        ++i;
    }
    const std::size_t end = path.find_first_of(".[]", i);
    const std::size_t stop = end == std::string_view::npos ? path.size() : end;
    if (stop == i || (stop < path.size() && path[stop] == ']')) {
        return false;
    }
    part.name = path.substr(i, stop - i);
    i = stop;
    return true;
}

// Splits a UTF-8 path into its parts; nullopt when it is malformed. An empty path has no parts.
std::optional<std::vector<PathPart>> parse_path(std::string_view path) {
    std::vector<PathPart> parts;
    PathPart part;
    for (std::size_t i = 0; i < path.size();) {
        if (!next_part(path, i, parts.empty(), part)) {
            return std::nullopt;
        }
        parts.push_back(part);
    }
    return parts;
}

// The index a part stands for when applied to an array: an index, or a name written in
// digits (as JavaScript reads arr["1"]).
std::optional<std::size_t> array_index(const PathPart& part) {
    if (part.is_index) {
        return part.index;
    }
    if (is_digits(part.name) && (part.name == "0" || part.name.front() != '0')) {
        std::size_t index = 0;
        std::from_chars(part.name.data(), part.name.data() + part.name.size(), index);
        return index;
    }
    return std::nullopt;
}

// The member name a part stands for when applied to an object (obj[0] is obj["0"]).
std::string member_name(const PathPart& part) {
    return part.is_index ? std::to_string(part.index) : std::string(part.name);
}

template <typename J> J* child(J* node, const PathPart& part) {
    if (node->is_object()) {
        // The members are kept in creation order and looked up one by one, as the object's own
        // find does, but without making a string of the name.
        auto& members = node->template get_ref<
            std::conditional_t<std::is_const_v<J>, const Json::object_t&, Json::object_t&>>();
        const std::string index_name = part.is_index ? member_name(part) : std::string();
        const std::string_view name = part.is_index ? std::string_view(index_name) : part.name;
        const auto found = std::find_if(members.begin(), members.end(), [name](const auto& member) {
            return member.first == name;
        });
        return found == members.end() ? nullptr : &found->second;
    }
    if (node->is_array()) {
        const auto index = array_index(part);
        return index && *index < node->size() ? &(*node)[*index] : nullptr;
    }
    return nullptr;
}

template <typename J> J* resolve(J* root, const std::vector<PathPart>& parts, std::size_t count) {
    J* node = root;
    for (std::size_t i = 0; i < count && node != nullptr; ++i) {
        node = child(node, parts[i]);
    }
    return node;
}

// The value at a GBK path (the whole value for an empty one); null when missing. The path is
// walked part by part as it is read; a malformed part anywhere finds nothing.
const Json* find_value(const Json& root, std::string_view gbk_path) {
    const Utf8Path utf8(gbk_path);
    const std::string_view path = utf8.text();
    const Json* node = &root;
    PathPart part;
    for (std::size_t i = 0; i < path.size();) {
        if (!next_part(path, i, i == 0, part)) {
            return nullptr;
        }
        node = child(node, part);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node;
}

// The value at a GBK key path, which must not be empty.
const Json* find_member(const Json& root, std::string_view key) {
    return key.empty() ? nullptr : find_value(root, key);
}

// Rejects nesting deeper than max_depth, looking at brackets outside strings.
bool nesting_within_limit(std::string_view json) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The value of a GBK JSON text; nullopt when it is not valid JSON.
std::optional<Json> parse_json(std::string_view gbk) {
    const std::string utf8 = gbk_to_utf8(gbk);
    if (!nesting_within_limit(utf8)) {
        return std::nullopt;
    }
    Json json = Json::parse(utf8, nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return json;
}

// A finite double the way JavaScript's Number#toString writes it: the shortest digits that
// read back the same, plain notation from 1e-6 up to 1e21, no ".0" on integral values.
std::string js_number(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Infinity" : "Infinity";
    }
    if (value == 0) {
        return "0";
    }
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, result.ptr - buffer);
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e_pos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e_pos)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    const std::string_view exponent_text = text.substr(e_pos + 1);
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1; // value = 0.digits * 10^n
    if (k <= n && n <= 21) {
        out += digits + std::string(n - k, '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, n) + "." + digits.substr(n);
    } else if (-6 < n && n <= 0) {
        out += "0." + std::string(-n, '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) {
            out += "." + digits.substr(1);
        }
        out += (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
    }
    return out;
}

// Writes a UTF-8 string as a JSON string: quotes, backslashes and control characters escaped
// (the short escapes where JSON has one, \u00XX otherwise, DEL included), the rest as it is.
void write_string(const std::string& text, std::string& out) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Compact JSON (UTF-8) of a value in the form JSON.stringify gives.
void write_json(const Json& json, std::string& out) {
    switch (json.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : json.items()) {
            if (!first) {
                out += ',';
            }
            first = false;
            write_string(name, out);
            out += ':';
            write_json(member, out);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : json) {
            if (!first) {
                out += ',';
            }
            first = false;
            write_json(element, out);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        write_string(json.get_ref<const std::string&>(), out);
        break;
    case Json::value_t::boolean:
        out += json.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(json.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(json.get<std::uint64_t>());
        break;
    case Json::value_t::number_float: {
        const double value = json.get<double>();
        out += std::isfinite(value) ? js_number(value) : "null";
        break;
    }
    default:
        out += "null";
        break;
    }
}

Text json_text(const Json& json) {
    std::string utf8;
    write_json(json, utf8);
    return utf8_to_gbk(utf8);
}

// The text form of a value as the readers give it; empty for a missing value.
Text value_text(const Json* json, bool as_json) {
    if (json == nullptr) {
        return {};
    }
    if (as_json || json->is_object() || json->is_array()) {
        return json_text(*json);
    }
    switch (json->type()) {
    case Json::value_t::string:
        return utf8_to_gbk(json->get_ref<const std::string&>());
    case Json::value_t::boolean:
        return json->get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
        return std::to_string(json->get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return std::to_string(json->get<std::uint64_t>());
    case Json::value_t::number_float:
        return js_number(json->get<double>());
    default:
        return {};
    }
}

// Stores `value` at the GBK key path: the parent of the last part must be an object (any
// part) or an array (an index, padded with null up to it). Otherwise nothing changes.
void store(Json& root, std::string_view key, Json value) {
    const Utf8Path path(key);
    const auto parts = parse_path(path.text());
    if (!parts || parts->empty()) {
        return;
    }
    Json* parent = resolve(&root, *parts, parts->size() - 1);
    if (parent == nullptr) {
        return;
    }
    const PathPart& last = parts->back();
    if (parent->is_object()) {
        (*parent)[member_name(last)] = std::move(value);
    } else if (parent->is_array()) {
        const auto index = array_index(last);
        if (index && *index < parent->size() + max_padding) {
            (*parent)[*index] = std::move(value); // pads with null as needed
        }
    }
}

// The value that the JSON text of a finite number, as to_chars writes it, reads as: an integer
// (signed when negative) when it has neither point nor exponent, a double otherwise. Thirteen
// significant digits always fit an integer.
Json number_value(std::string_view text) {
    const char* const first = text.data();
    const char* const last = text.data() + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        if (text.front() == '-') {
            std::int64_t number = 0;
            std::from_chars(first, last, number);
            return Json(number);
        }
        std::uint64_t number = 0;
        std::from_chars(first, last, number);
        return Json(number);
    }
    double number = 0;
    std::from_chars(first, last, number);
    return Json(number);
}

// The value a text argument stands for: the text itself, or the value of it as JSON text.
std::optional<Json> argument_value(std::string_view value, bool as_json) {
    if (!as_json) {
        return Json(gbk_to_utf8(value));
    }
    return parse_json(value);
}

} // namespace

JsonDocument::JsonDocument() : value_(std::make_unique<Value>()) {}

JsonDocument::~JsonDocument() = default;

JsonDocument::JsonDocument(const JsonDocument& other)
    : value_(std::make_unique<Value>(*other.value_)) {}

JsonDocument& JsonDocument::operator=(const JsonDocument& other) {
    if (this != &other) {
        *value_ = *other.value_;
    }
    return *this;
}

JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : value_(std::make_unique<Value>(std::move(*other.value_))) {
    other.value_->json = Json::object();
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
    if (this != &other) {
        value_->json = std::move(other.value_->json);
        other.value_->json = Json::object();
    }
    return *this;
}

bool JsonDocument::parse(std::string_view json) {
    auto parsed = parse_json(json);
    value_->json = parsed ? std::move(*parsed) : Json();
    return !value_->json.is_null();
}

Text JsonDocument::to_text() const {
    return json_text(value_->json);
}

void JsonDocument::clear() {
    value_->json = Json::object();
}

void JsonDocument::set_value(std::string_view key, std::string_view value, bool as_json) {
    auto stored = argument_value(as_json && value.empty() ? "{}" : value, as_json);
    if (stored) {
        store(value_->json, key, std::move(*stored));
    }
}

void JsonDocument::set_raw(std::string_view key, std::string_view value) {
    auto stored = parse_json(value);
    if (stored) {
        store(value_->json, key, std::move(*stored));
    }
}

void JsonDocument::set_number(std::string_view key, double value) {
    if (!std::isfinite(value)) {
        return;
    }
    // Thirteen significant digits, as printf's "%.13g" writes them, but with a decimal point in
    // every locale.
    char buffer[40];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 13);
    store(value_->json, key,
          number_value(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer))));
}

double JsonDocument::get_number(std::string_view key) const {
    const Json* json = find_member(value_->json, key);
    if (json == nullptr) {
        return 0;
    }
    if (json->is_number()) {
        return json->get<double>();
    }
    if (json->is_string()) {
        const std::string& text = json->get_ref<const std::string&>();
        double number = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
        return result.ec == std::errc() && result.ptr == text.data() + text.size() ? number : 0;
    }
    return 0;
}

Text JsonDocument::get_json(std::string_view key) const {
    return value_text(find_member(value_->json, key), true);
}

Text JsonDocument::get_value(std::string_view path, bool as_json) const {
    return value_text(find_value(value_->json, path), as_json);
}

JsonDocument JsonDocument::get_document(std::string_view path) const {
    JsonDocument document;
    const Json* json = find_value(value_->json, path);
    document.value_->json = json ? *json : Json();
    return document;
}

void JsonDocument::remove(std::string_view key) {
    const Utf8Path path(key);
    const auto parts = parse_path(path.text());
    if (!parts || parts->empty()) {
        return;
    }
    Json* parent = resolve(&value_->json, *parts, parts->size() - 1);
    if (parent == nullptr) {
        return;
    }
    if (parent->is_object()) {
        parent->erase(member_name(parts->back()));
    } else if (parent->is_array()) {
        const auto index = array_index(parts->back());
        if (index && *index < parent->size()) {
            (*parent)[*index] = Json();
        }
    }
}

int JsonDocument::count(std::string_view path) const {
    const Json* json = find_value(value_->json, path);
    return json && (json->is_array() || json->is_object()) ? static_cast<int>(json->size()) : 0;
}

void JsonDocument::push(std::string_view path, std::string_view value, bool raw) {
    auto element = argument_value(value, raw);
    if (!element) {
        return;
    }
    const Utf8Path utf8_path(path);
    const auto parts = parse_path(utf8_path.text());
    if (!parts) {
        return;
    }
    Json* target = resolve(&value_->json, *parts, parts->size());
    if (target == nullptr) {
        // A missing last member is created as a new array when its parent can hold it.
        store(value_->json, path, Json::array());
        target = resolve(&value_->json, *parts, parts->size());
        if (target == nullptr) {
            return;
        }
    }
    if (!target->is_array()) {
        *target = Json::array();
    }
    target->push_back(std::move(*element));
}

Text JsonDocument::get_item(std::string_view path, int index, bool as_json) const {
    const Json* json = find_value(value_->json, path);
    if (json == nullptr || index < 0) {
        return {};
    }
    return value_text(child(json, PathPart{{}, static_cast<std::size_t>(index), true}), as_json);
}

void JsonDocument::set_item(int index, std::string_view value, bool raw) {
    if (index < 0) {
        return;
    }
    auto element = argument_value(value, raw);
    if (element) {
        store(value_->json, "[" + std::to_string(index) + "]", std::move(*element));
    }
}

void JsonDocument::remove_item(int index) {
    Json& json = value_->json;
    if (!json.is_array()) {
        return;
    }
    const auto size = static_cast<long long>(json.size());
    long long position = index < 0 ? size + index : index;
    if (position < 0) {
        position = 0;
    }
    if (position < size) {
        json.erase(json.begin() + position);
    }
}

void JsonDocument::reset(int kind) {
    switch (kind) {
    case 0:
        value_->json = Json();
        break;
    case 4:
        value_->json = Json::object();
        break;
    case 5:
        value_->json = Json::array();
        break;
    default:
        break;
    }
}

bool JsonDocument::assign(std::string_view value, bool raw) {
    auto assigned = argument_value(value, raw);
    if (!assigned) {
        return false;
    }
    value_->json = std::move(*assigned);
    return true;
}

bool JsonDocument::has(std::string_view key) const {
    const Json* json = find_member(value_->json, key);
    return json != nullptr && !json->is_null();
}

std::vector<Text> JsonDocument::keys(std::string_view path) const {
    std::vector<Text> names;
    const Json* json = find_value(value_->json, path);
    if (json == nullptr) {
        return names;
    }
    if (json->is_object()) {
        for (const auto& [name, member] : json->items()) {
            names.push_back(utf8_to_gbk(name));
        }
    } else if (json->is_array()) {
        for (std::size_t i = 0; i < json->size(); ++i) {
            names.push_back(std::to_string(i));
        }
    }
    return names;
}

int JsonDocument::type_of(std::string_view path) const {
    const Json* json = find_value(value_->json, path);
    if (json == nullptr || json->is_null()) {
        return 0;
    }
    if (json->is_string()) {
        return 6;
    }
    if (json->is_number()) {
        return 2;
    }
    if (json->is_array()) {
        return 4;
    }
    if (json->is_object()) {
        return 5;
    }
    return 255;
}

} // namespace qinghe
