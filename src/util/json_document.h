#pragma once

#include "util/text.h"

#include <memory>
#include <string_view>
#include <vector>

namespace qinghe {

/// One JSON value, read and built member by member through paths.
///
/// A path is a JavaScript member expression relative to the value: names joined by "."
/// and array elements as "[n]" counted from 0 ("SyncKey.List[0].Key", "[0]"); a name that holds
/// "." or "[" may be written in quotes inside brackets (["a.b"]). Texts going in and out are
/// GBK; the value holds Unicode. Nothing throws: a missing member or a malformed path or JSON
/// text reads as the empty answer (empty text, 0, false) and changes nothing.
///
/// A write needs the parent of its last path part to exist: an object (for a name) or an array
/// (for an index); intermediate members are never created. Copies are independent values.
class JsonDocument {
public:
    /// An empty object.
    JsonDocument();
    ~JsonDocument();
    JsonDocument(const JsonDocument& other);
    JsonDocument& operator=(const JsonDocument& other);
    JsonDocument(JsonDocument&& other) noexcept;
    JsonDocument& operator=(JsonDocument&& other) noexcept;

    /// Replaces the value by the JSON text `json`; false (and the value null) when the text is
    /// not valid JSON or is the literal null.
    bool parse(std::string_view json);
    /// Compact JSON of the value, members in creation order, non-ASCII text unescaped.
    Text to_text() const;
    /// Makes the value an empty object.
    void clear();
    /// Sets the member at `key` to the text `value`, or with `as_json` to the value the JSON
    /// text describes ("{}" when it is empty; an invalid JSON text changes nothing).
    void set_value(std::string_view key, std::string_view value, bool as_json);
    /// Sets the member at `key` to the value of the JSON text `value`; invalid text changes
    /// nothing.
    void set_raw(std::string_view key, std::string_view value);
    /// Sets the member at `key` to `value` rounded to 13 significant digits ("%.13g"); a value
    /// that is not finite changes nothing.
    void set_number(std::string_view key, double value);
    /// The number at `key`; a string holding only a decimal number is read as that number;
    /// anything else reads as 0.
    double get_number(std::string_view key) const;
    /// Compact JSON of the member at `key`; empty when it is missing.
    Text get_json(std::string_view key) const;
    /// The value at `path` as text: a string unchanged, a number in its usual decimal form,
    /// "true"/"false", empty for null or a missing member. Objects and arrays, and everything
    /// when `as_json` is set, come as compact JSON ("null" for null, empty when missing).
    Text get_value(std::string_view path, bool as_json) const;
    /// A copy of the value at `path` (null when missing).
    JsonDocument get_document(std::string_view path) const;
    /// Removes the member at `key`; an array element becomes null, as JavaScript's delete does.
    void remove(std::string_view key);
    /// Length of the array or number of members of the object at `path` ("" for the whole
    /// value); 0 for anything else or a missing member.
    int count(std::string_view path) const;
    /// Appends `value` (a text, or with `raw` the value of a JSON text) to the array at `path`
    /// ("" for the whole value); a value there that is not an array is replaced by a new one.
    void push(std::string_view path, std::string_view value, bool raw);
    /// Element `index` of the array at `path`, read as by `get_value`.
    Text get_item(std::string_view path, int index, bool as_json) const;
    /// Sets element `index` of the array held by the document (a text, or with `raw` the value
    /// of a JSON text); elements in between become null.
    void set_item(int index, std::string_view value, bool raw);
    /// Removes element `index` of the array held by the document; a negative index counts from
    /// the end.
    void remove_item(int index);
    /// Replaces the value: 0 null, 4 an empty object, 5 an empty array; other kinds do nothing.
    void reset(int kind);
    /// Replaces the whole value by the text `value`, or with `raw` by the value of a JSON text;
    /// false (and no change) when that JSON text is invalid.
    bool assign(std::string_view value, bool raw);
    /// Whether the member at `key` exists and is not null.
    bool has(std::string_view key) const;
    /// Member names of the object at `path` in creation order ("0".."n-1" for an array).
    std::vector<Text> keys(std::string_view path) const;
    /// Kind of the value at `path`: 0 null or missing, 2 number, 4 array, 5 object, 6 string,
    /// 255 anything else (true and false).
    int type_of(std::string_view path) const;

private:
    struct Value;
    std::unique_ptr<Value> value_;
};

} // namespace qinghe
