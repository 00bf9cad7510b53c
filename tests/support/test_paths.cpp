/*
 * Locates and reads test data files under a folder fixed at build time, as raw bytes, converted
 * from UTF-8 to GBK, or as tab-separated tables.
 */
#include "support/test_paths.h"

#include "util/codec.h"

#include <fstream>
#include <iterator>

namespace qinghe::test {

std::string data_path(const std::string& name) {
    return std::string(QINGHE_TEST_DATA_DIR) + "/" + name;
}

std::string read_data(const std::string& name) {
    std::ifstream in(data_path(name), std::ios::binary);
    // A missing file gives an empty string, because the stream reads nothing.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Text read_data_gbk(const std::string& name) {
    return utf8_to_gbk(read_data(name));
}

std::vector<std::vector<std::string>> read_table(const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(data_path(name), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' are skipped and produce no row.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        // The line is split at every tab, so empty fields are kept. For example, "a", tab, tab,
        // "b" gives "a", an empty field and "b", and a trailing tab adds a final empty field.
        for (std::size_t tab = line.find('\t'); tab != std::string::npos;
             tab = line.find('\t', start)) {
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        rows.push_back(std::move(fields));
    }
    return rows;
}

} // namespace qinghe::test
