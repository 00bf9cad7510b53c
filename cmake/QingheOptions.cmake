# Compile settings shared by the project's targets, carried by INTERFACE targets.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(QINGHE_BUILD_TESTS "Build the test suites" ON)
option(QINGHE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QINGHE_WITH_QT "Build the Qt parts (the desktop layer); OFF builds the core alone" ON)

# Warnings and sanitizers for every target of ours, the tools included.
add_library(qinghe_warnings INTERFACE)
target_compile_features(qinghe_warnings INTERFACE cxx_std_20)
target_compile_options(qinghe_warnings INTERFACE -Wall -Wextra -Werror)

# The program's own code. Linking the core passes this on; it holds nothing that would stop a
# Qt target from compiling.
add_library(qinghe_options INTERFACE)
target_link_libraries(qinghe_options INTERFACE qinghe_warnings)

# GBK string literals, for the targets whose sources compare or build GBK text (the core, the
# command-line tool and their tests). Sources are UTF-8; narrow literals are compiled to code
# page 936 so that a literal such as "收款金额：￥" holds the bytes the program compares. It is
# never passed on through a link: <chrono> (and so every Qt header) cannot be compiled with it,
# because libstdc++ writes a micro sign in its unit suffixes. Link it PRIVATE.
add_library(qinghe_gbk_literals INTERFACE)
target_compile_options(qinghe_gbk_literals INTERFACE -finput-charset=UTF-8 -fexec-charset=CP936)

if(QINGHE_SANITIZE)
    set(qinghe_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all
                               -fno-omit-frame-pointer)
    target_compile_options(qinghe_warnings INTERFACE ${qinghe_sanitizer_flags})
    target_link_options(qinghe_warnings INTERFACE ${qinghe_sanitizer_flags})
endif()

# Fuzz targets (tests/fuzz) driven by libFuzzer from clang's runtime. The program's GBK literals
# need -fexec-charset=CP936, which clang rejects, so the core and the targets are built by GCC
# with its coverage callbacks; tests/fuzz/coverage_hooks.cpp hands them to libFuzzer.
option(QINGHE_FUZZ "Build only the core and the fuzz targets, with coverage for libFuzzer" OFF)

if(QINGHE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        message(FATAL_ERROR "QINGHE_FUZZ needs GCC: clang cannot compile -fexec-charset=CP936")
    endif()
    add_library(qinghe_fuzz_coverage INTERFACE)
    target_compile_options(qinghe_fuzz_coverage INTERFACE -fsanitize-coverage=trace-pc,trace-cmp)
    target_link_libraries(qinghe_warnings INTERFACE qinghe_fuzz_coverage)
endif()
