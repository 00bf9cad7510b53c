#pragma once

#include "util/text.h"

namespace qinghe {

/// The host of a URL in lower case, without port; a URL without scheme counts as "http://".
Text url_host(const Text& url);
/// The port of a URL: the number after the host's last ":", else 443 for "https" URLs and 80
/// for all others.
int url_port(const Text& url);
/// Everything from the first "/" after the host, query included, in the URL's own letter case;
/// "/" when nothing follows the host.
Text url_path(const Text& url);
/// Whether a URL starts with "https" in any letter case.
bool url_is_https(const Text& url);

} // namespace qinghe
