/*
 * Runs a program straight from its argument list and collects what it leaves behind. Standard
 * output is read from the child process. Standard error goes to a file in a temporary folder,
 * which is read back once the program has exited and is removed on return.
 */
#include "support/run_program.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <fstream>
#include <iterator>

namespace qinghe::test {

ProgramResult run_program(const std::string& path, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment) {
    // Reading standard output and waiting for the exit each get up to 120 seconds. A wait that
    // yields no status leaves exit_code at -1.
    constexpr int limit_ms = 120000;
    ProgramResult result;
    TempDir dir;
    const std::string errors = dir.file("stderr");
    std::vector<std::string> command{path};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess program(command, environment, errors);
    // If the program cannot be started, the default result is returned: exit code -1 with empty
    // output and error text.
    if (!program.started()) {
        return result;
    }
    result.out = program.read_all(limit_ms);
    result.exit_code = program.wait(limit_ms).value_or(-1);
    std::ifstream in(errors, std::ios::binary);
    result.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

} // namespace qinghe::test
