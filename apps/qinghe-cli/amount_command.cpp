#include "command.h"
#include "payments/money_words.h"

namespace qinghe::cli {

// One line per amount text: the money words, a tab, the spoken form.
int run_amount(std::span<const Text> arguments, Text& out) {
    for (const Text& amount : arguments) {
        out += money_words(read_amount(amount));
        out += '\t';
        out += amount_to_speech(amount);
        out += '\n';
    }
    return exit_ok;
}

} // namespace qinghe::cli
