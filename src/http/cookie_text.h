#pragma once

#include "util/text.h"

#include <cstddef>

namespace qinghe {

/// The cookie text of one response: the first name=value pair of every Set-Cookie header of
/// `header_block`, joined by "; ". Every letter case of "Set-Cookie" in `header_block` is
/// rewritten to "Set-Cookie" in place.
Text collect_set_cookies(Text& header_block);

/// Folds the cookie text `fresh` into `stored`: fresh pieces replace stored pieces of the same
/// name, pieces valued "deleted" disappear, spaces and exact duplicates are dropped. Both
/// arguments are left without spaces; `stored` receives the result, which is also returned.
Text cookie_merge(Text& stored, Text& fresh);

/// Bounds of a cookie text, as browsers bound the cookies of a site. A real session holds about
/// 15 cookies and 1 KB; the total stays below what servers take in one request head (8 KiB)
/// with room for the request line and the other headers.
inline constexpr std::size_t kMaxCookies = 50;
/// Longest single piece (name=value).
inline constexpr std::size_t kMaxCookieBytes = 4096;
/// Longest cookie text, separators included.
inline constexpr std::size_t kMaxCookieTextBytes = 6144;

/// The part of a response's cookie text `fresh` that may be folded into `stored` (null when the
/// caller keeps no cookie text) without the result leaving the bounds above. Pieces are judged
/// in order: one above kMaxCookieBytes is dropped; the first piece that removes or replaces a
/// cookie `stored` holds stays while the merged text still fits or does not grow; every other
/// piece stays only while both the merged text and the returned text fit. So a flood of new
/// cookies never pushes out the ones `stored` holds. `fresh` comes back unchanged when nothing
/// is dropped, else as the kept pieces joined by "; ".
Text fit_new_cookies(const Text* stored, const Text& fresh);

} // namespace qinghe
