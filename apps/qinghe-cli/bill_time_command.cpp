#include "command.h"
#include "payments/timestamps.h"

namespace qinghe::cli {

// One line per timestamp: its bill time text (an empty line when it cannot be read).
int run_bill_time(std::span<const Text> arguments, Text& out) {
    for (const Text& timestamp : arguments) {
        out += bill_time_text(timestamp);
        out += '\n';
    }
    return exit_ok;
}

} // namespace qinghe::cli
