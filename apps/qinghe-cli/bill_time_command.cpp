#include "command.h"
#include "payments/timestamps.h"
#include "util/codec.h"

namespace qinghe::cli {

// One line per timestamp: its bill time text (an empty line when it cannot be read).
int run_bill_time(std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
        print(bill_time_text(utf8_to_gbk(argument)) + '\n');
    }
    return exit_ok;
}

} // namespace qinghe::cli
