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
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Text read_data_gbk(const std::string& name) {
    return utf8_to_gbk(read_data(name));
}

} // namespace qinghe::test
