/*
 * Makes a locale loadable, compiling it with localedef into a test folder when the system lacks it
 * and pointing LOCPATH at that folder.
 */
#include "support/locales.h"

#include <cstdlib>
#include <locale.h>

namespace qinghe::test {

namespace {

bool loadable(const std::string& name) {
    const locale_t probe = newlocale(LC_ALL_MASK, name.c_str(), locale_t{});
    if (probe == locale_t{}) {
        return false;
    }
    freelocale(probe);
    return true;
}

} // namespace

bool make_locale_available(const std::string& name, const TempDir& dir) {
    if (loadable(name)) {
        return true;
    }
    // "de_DE.UTF-8": the source "de_DE" in the character map "UTF-8".
    const std::size_t dot = name.find('.');
    const std::string source = name.substr(0, dot);
    // Without a dot the whole name is the source and UTF-8 the map: "fr_FR" gives -i 'fr_FR' -f
    // 'UTF-8'.
    const std::string charmap = dot == std::string::npos ? "UTF-8" : name.substr(dot + 1);
    const std::string command = "localedef -i '" + source + "' -f '" + charmap + "' '" +
                                dir.file(name) + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return false;
    }
    // Set only after a successful build; later newlocale calls in this process then search dir.
    setenv("LOCPATH", dir.path().c_str(), 1);
    return loadable(name);
}

} // namespace qinghe::test
