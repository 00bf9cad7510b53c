// qinghe-sim's stand-in for the maker's bulletin host, read the way the program reads it.

#include "http/file_read.h"
#include "shell/bulletin.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qinghe::test {
namespace {

// Copies every byte, zero bytes included, so a reply can be compared to the bytes that were
// served.
std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

bool is_jpeg(const Bytes& bytes) {
    // The size test keeps the two indexes in range and also rejects a reply too short to be a
    // picture.
    return bytes.size() > 100 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

FileRead read_picture(const Text& url) {
    FileReadOptions options;
    // The program's own cap on picture size applies, so a picture the program would refuse fails
    // here too.
    options.max_bytes = kPictureMaxBytes;
    return http_file_read(url, options);
}

TEST(SimBulletin, ServesTheKitsBulletinWithItsPicturesOnTheSimulator) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    const EndpointSettings endpoints = sim.endpoint_settings();
    EXPECT_EQ(endpoints.bulletin_host, sim.host("bulletin_host"));
    std::string failure;
    const Bulletin bulletin = fetch_bulletin(endpoints, nullptr, &failure);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(bulletin_verdict(bulletin), BulletinVerdict::current);
    EXPECT_EQ(bulletin.dyzh, "qinghe_kf");
    EXPECT_EQ(bulletin.wxjkwzgg[0], "青禾收款音箱，到账即播报");
    for (int i = 0; i < 3; ++i) {
        const Text url = bulletin.wxjktpgg[i];
        EXPECT_EQ(url,
                  "http://" + sim.host("bulletin_host") + "/ad" + std::to_string(i + 1) + ".jpg");
        EXPECT_TRUE(is_jpeg(read_picture(url).bytes)) << url;
    }
    EXPECT_TRUE(is_jpeg(read_picture(official_picture_url(endpoints)).bytes));
    EXPECT_EQ(read_picture("http://" + sim.host("bulletin_host") + "/nothing.jpg").failure,
              "status 404");

    const auto log = sim.requests();
    // Six requests: the bulletin, the three pictures, the official picture and the missing file.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].value("role", ""), "bulletin_host");
    EXPECT_EQ(log[0].value("target", ""), "/RJconfig.txt");
    // The last entry is the request for the missing file, answered 404.
    EXPECT_EQ(log[5].value("status", 0), 404);
}

TEST(SimBulletin, ServesGivenBytesAnEmptyReplyOrTheDefaultAsTold) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    const EndpointSettings endpoints = sim.endpoint_settings();
    const Text url = bulletin_url(endpoints);
    // GBK with a zero byte and a lone lead byte: served byte for byte.
    const std::string bytes =
        std::string("WXJKBB=\"2.1\"\r\nWXJKWZGG1=\"青禾\"") + '\0' + "tail\x81";
    ASSERT_TRUE(sim.set_bulletin(bytes));
    EXPECT_EQ(text_of(http_file_read(url).bytes), bytes);
    // This bulletin's version differs from the program's, so the verdict offers an update.
    EXPECT_EQ(bulletin_verdict(fetch_bulletin(endpoints, nullptr)),
              BulletinVerdict::update_offered);

    ASSERT_TRUE(sim.set_bulletin_empty());
    // The failure starts non-empty, so the check below shows that fetch_bulletin wrote it.
    std::string failure = "unset";
    EXPECT_EQ(fetch_bulletin(endpoints, nullptr, &failure).text, "");
    EXPECT_EQ(failure, ""); // an empty file, not a failure
    EXPECT_EQ(sim.state().value("bulletin", ""), "empty");

    ASSERT_TRUE(sim.set_bulletin_default());
    EXPECT_EQ(bulletin_verdict(fetch_bulletin(endpoints, nullptr)), BulletinVerdict::current);

    // From the command line: a file's bytes as they are.
    TempDir dir;
    // The file holds the same bytes as above, so the served reply must match them exactly.
    const std::string file = dir.write("RJconfig.txt", bytes);
    const std::string command =
        SimProcess::program() + " set --bulletin " + file + " --dir " + sim.dir() + " >/dev/null";
    // The set command changes the running simulator through its directory; std::system returns 0
    // when it succeeds.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(text_of(http_file_read(url).bytes), bytes);
    ASSERT_EQ(std::system((SimProcess::program() + " set --bulletin-empty --dir " + sim.dir() +
                           " >/dev/null")
                              .c_str()),
              0);
    EXPECT_EQ(http_file_read(url).bytes.size(), 0u);
    // A missing file makes the command exit nonzero.
    EXPECT_NE(std::system((SimProcess::program() + " set --bulletin " + dir.file("absent") +
                           " --dir " + sim.dir() + " 2>/dev/null >/dev/null")
                              .c_str()),
              0);
}

TEST(SimBulletin, FaultsSpoilTheBulletinHostLikeAnyOther) {
    SimProcess sim;
    ASSERT_TRUE(sim.started());
    const EndpointSettings endpoints = sim.endpoint_settings();
    // The fault spoils one request only, so the second fetch below finds the normal bulletin.
    ASSERT_TRUE(sim.fault({{"role", "bulletin_host"}, {"status", 404}, {"count", 1}}));
    std::string failure;
    const Bulletin spoiled = fetch_bulletin(endpoints, nullptr, &failure);
    // An unreadable bulletin gives the maintenance verdict, and the failure text names the status.
    EXPECT_EQ(bulletin_verdict(spoiled), BulletinVerdict::maintenance);
    EXPECT_EQ(failure, "status 404");
    EXPECT_EQ(bulletin_verdict(fetch_bulletin(endpoints, nullptr)), BulletinVerdict::current);
    // Only one request to the bulletin was answered by the fault.
    EXPECT_EQ(sim.count_requests("/RJconfig.txt", "fault"), 1);
}

} // namespace
} // namespace qinghe::test
