#include "support/log_lines.h"

namespace qinghe::test {

/// The lines of the log that hold `prefix`, from after it, in order.
std::vector<std::string> log_lines(const std::string& log, const std::string& prefix) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) {
            end = log.size();
        }
        const std::string line = log.substr(start, end - start);
        const std::size_t at = line.find(prefix);
        if (at != std::string::npos) {
            lines.push_back(line.substr(at + prefix.size()));
        }
        start = end + 1;
    }
    return lines;
}

} // namespace qinghe::test
