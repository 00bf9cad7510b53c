# Third-party libraries, all from the distribution's packages (see scripts/install-deps).

find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Iconv REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(Threads REQUIRED)
# The simulator and the test servers.
find_package(OpenSSL REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)

if(QINGHE_BUILD_TESTS)
    find_package(GTest REQUIRED)
    find_package(ZXing REQUIRED)
endif()

# The shell's image encoders and the announcements' voices (no Qt), and the usage statistics'
# MariaDB client library.
if(NOT QINGHE_FUZZ)
    pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
    pkg_check_modules(ESPEAK_NG REQUIRED IMPORTED_TARGET espeak-ng)
    pkg_check_modules(GRAPHICSMAGICK REQUIRED IMPORTED_TARGET GraphicsMagick++)
    pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
endif()

# The desktop layer.
if(QINGHE_WITH_QT AND NOT QINGHE_FUZZ)
    find_package(Qt6 6.2 REQUIRED COMPONENTS Core Gui Widgets Multimedia Network Test)
endif()
