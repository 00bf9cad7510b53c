#include "payments/bill_log.h"

#include "util/codec.h"
#include "util/file_ops.h"
#include "util/utf8_path.h"

#include <climits>
#include <fstream>
#include <iterator>

namespace qinghe {

namespace {

// Enough for any nickname WeChat allows; 64 double-byte characters take 192 bytes in UTF-8,
// which leaves room for the date and the rest of the name below the usual 255-byte limit.
constexpr std::size_t nick_name_characters = 64;

bool is_lead_byte(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}

bool is_trail_byte(unsigned char byte) {
    return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}

// Whether a single-byte character may stand in a file name on every system the program runs
// on. 0x80 is a character of its own in GBK (the euro sign).
bool fits_file_name(unsigned char byte) {
    if (byte < 0x20 || byte == 0x7F) {
        return false;
    }
    switch (byte) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return false;
    default:
        return byte <= 0x80;
    }
}

// `text` with every character that may not stand in a file name replaced by "_", walking whole
// GBK characters; at most `max_characters` characters are kept.
Text file_name_part(std::string_view text, std::size_t max_characters) {
    Text part;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size() && characters < max_characters; ++characters) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (is_lead_byte(byte) && i + 1 < text.size() &&
            is_trail_byte(static_cast<unsigned char>(text[i + 1]))) {
            part.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        part += fits_file_name(byte) ? static_cast<char>(byte) : '_';
        ++i;
    }
    return part;
}

bool only_dots(std::string_view text) {
    return !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
}

// Whether appending at the end of the file at `path` would continue a line: the file is not
// empty and its last line has no line break. A file that cannot be read counts as ending well.
std::string_view line_start_needed(const std::string& path) {
    std::ifstream file(path_from_utf8(path), std::ios::binary | std::ios::ate);
    if (!file) {
        return {};
    }
    const std::streamoff size = file.tellg();
    if (size <= 0) {
        return {};
    }
    file.seekg(size - 1);
    char last = '\n';
    if (!file.get(last)) {
        return {};
    }
    if (last == '\n') {
        return {};
    }
    return last == '\r' ? "\n" : "\r\n";
}

} // namespace

Text bill_log_file_name(const Text& nick_name, const Text& date_text) {
    Text nick = file_name_part(nick_name, nick_name_characters);
    if (only_dots(nick)) {
        nick.assign(nick.size(), '_');
    }
    return nick + file_name_part(date_text, date_text.size()) + "账单详情.txt";
}

std::string bill_log_path(const std::string& data_folder, const Text& nick_name,
                          const Text& date_text) {
    // A double-byte character that GBK leaves unassigned comes out of the conversion as "?",
    // which Windows does not take in a name; "?" is never part of a longer UTF-8 sequence.
    std::string name = gbk_to_utf8(bill_log_file_name(nick_name, date_text));
    for (char& c : name) {
        if (c == '?') {
            c = '_';
        }
    }
    if (data_folder.empty()) {
        return name;
    }
    return data_folder.back() == '/' ? data_folder + name : data_folder + "/" + name;
}

bool append_bill_record(const std::string& path, std::string_view record) {
    std::string bytes(line_start_needed(path));
    bytes.append(record);
    AppendFile file;
    return file.open(path) && file.write(bytes) && file.sync();
}

Text read_bill_log(const std::string& path) {
    std::ifstream file(path_from_utf8(path), std::ios::binary);
    if (!file) {
        return {};
    }
    Text log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return file.bad() ? Text() : log;
}

std::optional<LoggedBill> read_bill_line(std::string_view line) {
    constexpr std::string_view time_marker = "  时间";
    constexpr std::string_view amount_marker = "  金额";
    constexpr std::string_view key_marker = "  交易单号";
    const std::size_t time_at = find_text(line, time_marker);
    if (time_at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t amount_at = find_text(line, amount_marker, time_at + time_marker.size());
    if (amount_at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t amount_from = amount_at + amount_marker.size();
    const std::size_t key_at = find_text(line, key_marker, amount_from);
    if (key_at == std::string_view::npos) {
        return std::nullopt;
    }
    LoggedBill bill;
    bill.amount = Text(line.substr(amount_from, key_at - amount_from));
    bill.key = Text(line.substr(key_at + key_marker.size()));
    const std::string_view counter = line.substr(0, time_at);
    if (!counter.empty() && counter.size() <= 10 &&
        counter.find_first_not_of("0123456789") == std::string_view::npos) {
        const long long value = leading_integer(counter);
        if (value <= INT_MAX) {
            bill.counter = static_cast<int>(value);
        }
    }
    return bill;
}

std::vector<LoggedBill> logged_bills(std::string_view log) {
    std::vector<LoggedBill> bills;
    for (std::size_t start = 0;;) {
        const std::size_t end = log.find("\r\n", start);
        if (end == std::string_view::npos) {
            break;
        }
        if (auto bill = read_bill_line(log.substr(start, end - start))) {
            bills.push_back(std::move(*bill));
        }
        start = end + 2;
    }
    return bills;
}

} // namespace qinghe
