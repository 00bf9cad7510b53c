// The Qt layer links the core and keeps UTF-8 literals: GBK text made by the core reads right
// as a QString, and a QString goes back to the core's GBK.

#include "payments/money_words.h"
#include "platform/qt_text.h"
#include "util/codec.h"

#include <QString>
#include <chrono>
#include <gtest/gtest.h>

namespace qinghe {
namespace {

TEST(QtText, CoreTextReadsRightInQt) {
    // The core's spoken amount is GBK; this file's literals are UTF-8.
    EXPECT_EQ(to_qstring(amount_to_speech("12.30")), QString::fromUtf8("一十二点三"));
    EXPECT_EQ(to_qstring(money_words(12.34)), QString::fromUtf8("一十二元三角四分"));
}

TEST(QtText, QtTextBecomesTheCoresGbk) {
    const Text gbk = to_gbk(QString::fromUtf8("收款金额：￥12.50"));
    // The whole text through the core's own codec, and the bytes of 收 (CA D5) by hand.
    EXPECT_EQ(gbk, utf8_to_gbk("收款金额：￥12.50"));
    ASSERT_GE(gbk.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(gbk[0]), 0xCA);
    EXPECT_EQ(static_cast<unsigned char>(gbk[1]), 0xD5);
}

TEST(QtText, CharactersGbkLacksBecomeQuestionMarks) {
    EXPECT_EQ(to_gbk(QString::fromUtf8("付款😀")), utf8_to_gbk("付款?"));
    EXPECT_EQ(to_qstring(to_gbk(QString::fromUtf8("付款😀"))), QString::fromUtf8("付款?"));
}

TEST(QtText, ChronoCompilesBesideTheCore) {
    // <chrono> cannot be compiled with the core's GBK literal setting; here it must.
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(2)).count(),
        2000);
}

} // namespace
} // namespace qinghe
