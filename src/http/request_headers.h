#pragma once

#include "util/text.h"

#include <string>
#include <string_view>
#include <vector>

namespace qinghe {

/// Request methods by number, as the request functions take them.
inline constexpr int kMethodGet = 0;
inline constexpr int kMethodPost = 1;
inline constexpr int kMethodHead = 2;
inline constexpr int kMethodPut = 3;
/// The method number a function that takes the numbers up to `highest` uses: any other number
/// is GET.
int method_number(int method, int highest);
/// "GET", "POST", "HEAD" or "PUT" for a method number.
std::string_view method_name(int number);

/// User agent of `http_visit` and `http_visit_object`.
inline constexpr std::string_view kIeUserAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
/// User agent of `http_visit_winhttp`.
inline constexpr std::string_view kTridentUserAgent =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
/// Accept of `http_visit` and `http_visit_object`.
inline constexpr std::string_view kAcceptAnything = "*/*";
/// Accept of `http_visit_winhttp`.
inline constexpr std::string_view kAcceptPages = "text/html, application/xhtml+xml, */*";
inline constexpr std::string_view kAcceptLanguage = "zh-cn";
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

/// Appends the default lines of `http_visit` and `http_visit_object` that the header text
/// lacks, in this order: Accept, Referer (the URL), Accept-Language, User-Agent (only with
/// `add_user_agent`), Content-Type. A header counts as present when its "Name:" occurs in the
/// text, letter case as written; each line is added after CR LF, and an empty text becomes the
/// first line itself.
Text with_default_headers(Text headers, std::string_view url, bool add_user_agent);

/// Appends "\r\n" and `line` unless `headers` holds `name` (case-sensitive); an empty header
/// text becomes `line` itself.
void add_header_unless_present(Text& headers, std::string_view name, std::string_view line);

/// The lines of a CR LF separated header text, empty lines left out.
std::vector<std::string> header_lines(std::string_view headers);

} // namespace qinghe
