#include "command.h"
#include "payments/money_words.h"
#include "util/codec.h"

namespace qinghe::cli {

// One line per amount text: the money words, a tab, the spoken form.
int run_amount(std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
        const Text amount = utf8_to_gbk(argument);
        print(money_words(read_amount(amount)) + '\t' + amount_to_speech(amount) + '\n');
    }
    return exit_ok;
}

} // namespace qinghe::cli
