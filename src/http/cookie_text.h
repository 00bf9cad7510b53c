#pragma once

#include "util/text.h"

namespace qinghe {

/// The cookie text of one response: the first name=value pair of every Set-Cookie header of
/// `header_block`, joined by "; ". Every letter case of "Set-Cookie" in `header_block` is
/// rewritten to "Set-Cookie" in place.
Text collect_set_cookies(Text& header_block);

/// Folds the cookie text `fresh` into `stored`: fresh pieces replace stored pieces of the same
/// name, pieces valued "deleted" disappear, spaces and exact duplicates are dropped. Both
/// arguments are left without spaces; `stored` receives the result, which is also returned.
Text cookie_merge(Text& stored, Text& fresh);

} // namespace qinghe
