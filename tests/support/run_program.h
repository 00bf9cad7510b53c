#pragma once

#include <string>
#include <vector>

namespace qinghe::test {

/// What a finished program left behind.
struct ProgramResult {
    int exit_code = -1; ///< -1 when the program could not be started or did not exit normally
    std::string out;
    std::string err;
};

/// Runs a program with the given arguments (no shell) and waits for it, collecting its standard
/// output and error. `environment` holds "NAME=VALUE" entries that are added to, or replace
/// entries of, the test's own environment.
ProgramResult run_program(const std::string& path, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {});

} // namespace qinghe::test
