// Common conversions: each routine as a table of named cases.

#include "base/uErrors.h"
#include "base/uPubFunc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One case of a true-or-false check. name labels the generated test, text is the input and
// expected is the wanted answer.
struct TBoolCase {
    const char *name;
    QString text;
    bool expected;
};

// Googletest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of raw struct bytes.
void PrintTo(const TBoolCase &c, std::ostream *os)
{
    *os << c.name;
}

class IsValidIPTest : public ::testing::TestWithParam<TBoolCase> {};

TEST_P(IsValidIPTest, Reads)
{
    EXPECT_EQ(IsValidIP(GetParam().text), GetParam().expected) << GetParam().text.toStdString();
}

// The cases fix the accepted form. Surrounding blanks are trimmed, and blanks or dots separate
// parts. There must be exactly four parts, each 0 to 255, written in decimal, in hex after '$', or
// in quotes. A quoted part stays one part even if it contains a dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsValidIPTest,
    ::testing::Values(
        TBoolCase{"plain", "192.168.1.10", true},
        TBoolCase{"zeros", "0.0.0.0", true},
        TBoolCase{"top", "255.255.255.255", true},
        TBoolCase{"part_above_255", "192.168.1.256", false},
        TBoolCase{"three_parts", "192.168.1", false},
        TBoolCase{"five_parts", "1.2.3.4.5", false},
        TBoolCase{"trailing_dot_adds_empty_part", "192.168.1.10.", false},
        TBoolCase{"three_parts_and_trailing_dot", "1.2.3.", false},
        TBoolCase{"empty", "", false},
        TBoolCase{"only_blanks", "   ", false},
        TBoolCase{"blank_after_dot_skipped", "1. 2.3.4", true},
        TBoolCase{"blank_before_dot_skipped", "1 .2.3.4", true},
        TBoolCase{"blanks_alone_separate", "1 2 3 4", true},
        TBoolCase{"surrounding_blanks_trimmed", "  10.0.0.1  ", true},
        TBoolCase{"tab_is_a_blank", "10.0.0.1\t", true},
        TBoolCase{"double_dot_empty_part", "1..2.3", false},
        TBoolCase{"leading_dot_empty_part", ".1.2.3", false},
        TBoolCase{"hex_parts", "$C0.$A8.$1.$FF", true},
        TBoolCase{"hex_part_above_255", "$100.0.0.1", false},
        TBoolCase{"dollar_alone", "$.1.2.3", false},
        TBoolCase{"quoted_part", "\"192\".168.1.10", true},
        TBoolCase{"quoted_part_with_dot_is_one_part", "\"1.2\".3.4", false},
        TBoolCase{"quoted_parts_count_as_four", "\"1.2\".3.4.5", false},
        TBoolCase{"letters", "a.b.c.d", false},
        TBoolCase{"negative", "-1.0.0.0", false},
        TBoolCase{"huge_number", "99999999999.0.0.0", false},
        TBoolCase{"decimal_point_number", "1.5e1.0.0", false}),
    [](const auto &info) { return std::string(info.param.name); });

// IsIPText walks characters instead of numbers. It needs 7 to 15 characters made only of digits
// and dots, groups of 1 to 3 digits and no more than three dots. Inner groups are checked against
// 255, but the last group is not, and fewer than four groups still pass.
class IsIPTextTest : public ::testing::TestWithParam<TBoolCase> {};

TEST_P(IsIPTextTest, Walks)
{
    EXPECT_EQ(IsIPText(GetParam().text), GetParam().expected) << GetParam().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsIPTextTest,
    ::testing::Values(
        TBoolCase{"leading_zeros", "192.168.001.010", true},
        TBoolCase{"seven_characters", "1.2.3.4", true},
        TBoolCase{"five_characters", "1.2.3", false},
        TBoolCase{"four_digit_group", "1000.1.1.1", false},
        TBoolCase{"last_group_not_range_checked", "192.168.1.999", true},
        TBoolCase{"inner_group_range_checked", "192.256.1.1", false},
        TBoolCase{"two_groups_pass", "123.456", true},
        TBoolCase{"sixteen_characters", "192.168.100.1001", false},
        TBoolCase{"fifteen_characters", "192.168.100.100", true},
        TBoolCase{"four_dots", "1.2.3.4.5", false},
        TBoolCase{"empty_group", "1..2.3.4", false},
        TBoolCase{"leading_dot", ".1.2.3.4", false},
        TBoolCase{"trailing_dot_passes", "123.123.123.", true},
        TBoolCase{"blank", "1.2.3. 4", false},
        TBoolCase{"letter", "1.2.3.a4", false},
        TBoolCase{"digits_only", "1234567", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GetIPRank, OrdersAsUnsignedAddress)
{
    EXPECT_EQ(GetIPRank("192.168.1.10"), 0xC0A8010Au);
    EXPECT_EQ(GetIPRank("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_LT(GetIPRank("10.0.0.5"), GetIPRank("192.168.1.10"));
    EXPECT_LT(GetIPRank("192.168.1.255"), GetIPRank("192.168.2.0"));
    EXPECT_LT(GetIPRank("9.255.255.255"), GetIPRank("10.0.0.0"));
}

// GetIPRank never fails. A part that is not a number, or that is missing, counts as 0, and any
// fifth part is ignored.
TEST(GetIPRank, PartsThatAreNotNumbersCountAsZero)
{
    EXPECT_EQ(GetIPRank("x.1.2.3"), 0x00010203u);
    EXPECT_EQ(GetIPRank("1.2.3"), 0x01020300u);  // a missing fourth part counts as 0 too
    EXPECT_EQ(GetIPRank(""), 0u);
    EXPECT_EQ(GetIPRank("1.2.3.4.5"), 0x01020304u);
}

// Splitting keeps empty parts, so n separators always give n + 1 parts. An empty separator is
// never found, so the whole text comes back as one part.
TEST(SplitText, Table)
{
    struct Case {
        const char *name;
        QString text, sep;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"trailing_separator_gives_empty_part", "a.b.", ".", {"a", "b", ""}},
        {"no_separator", "abc", ".", {"abc"}},
        {"empty_text", "", ".", {""}},
        {"only_separator", ".", ".", {"", ""}},
        {"leading_separator", ".a", ".", {"", "a"}},
        {"multi_character_separator", "1::2::3", "::", {"1", "2", "3"}},
        {"case_sensitive", "aXbxc", "x", {"aXb", "c"}},
        {"empty_separator_never_occurs", "a.b", "", {"a.b"}},
        {"comma_list", "COM1,192.168.1.2,,5", ",", {"COM1", "192.168.1.2", "", "5"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitText(c.text, c.sep), c.expected) << c.name;
}

// An odd length gets one leading '0', then only the first twelve digits are read as six pairs. For
// example, 13 characters "1AABBCCDDEEFF" become "01AABBCCDDEEFF", which is cut to 01 AA BB CC DD
// EE.
TEST(SNTextToBytes, Converts)
{
    struct Case {
        const char *name;
        QString text;
        TSNBytes expected;
    };
    const std::vector<Case> cases = {
        {"twelve_digits", "0012AB34CD56", {0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56}},
        {"lower_case", "0012ab34cd56", {0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56}},
        {"odd_length_padded_in_front", "12A45F00B1C", {0x01, 0x2A, 0x45, 0xF0, 0x0B, 0x1C}},
        {"characters_after_twelfth_ignored", "AABBCCDDEEFF11", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"thirteen_padded_then_cut", "1AABBCCDDEEFF", {0x01, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
        {"rest_not_read", "000000000000ZZ", {0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SNTextToBytes(c.text), c.expected) << c.name;
}

// EConvertError is thrown when fewer than twelve characters remain after padding, or when any of
// the first twelve is not an ASCII hex digit.
TEST(SNTextToBytes, RefusesWhatItCannotConvert)
{
    const QStringList bad = {
        "AABBCCDDEE",    // ten characters: pairs missing
        "AABBCCDDEEGG",  // last pair not hexadecimal
        "",              // nothing at all
        "AABB CCDDEEFF", // a blank inside a pair
        "+1BBCCDDEEFF",  // a sign is not a digit
        "٠١BBCCDDEEFF",  // digits of another script
    };
    for (const QString &text : bad)
        EXPECT_THROW(SNTextToBytes(text), EConvertError) << text.toStdString();
}

// Each pair is converted on its own. A bad or missing pair gives 0 without failing the rest.
TEST(SNTextToBytesPairwise, EachPairOnItsOwn)
{
    struct Case {
        const char *name;
        QString text;
        TSNBytes expected;
    };
    const std::vector<Case> cases = {
        {"well_formed", "0012AB34CD56", {0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56}},
        {"bad_pair_gives_zero", "AABBCCDDEEGG", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00}},
        {"bad_pair_in_the_middle", "AAZZCCDDEEFF", {0xAA, 0x00, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"missing_pairs_give_zero", "AABB", {0xAA, 0xBB, 0, 0, 0, 0}},
        // No padding in front: the odd length leaves a single last digit.
        {"odd_length_not_padded", "12A45F00B1C", {0x12, 0xA4, 0x5F, 0x00, 0xB1, 0x0C}},
        {"empty", "", {0, 0, 0, 0, 0, 0}},
        {"unchanged_mac", "555555555555", {0x55, 0x55, 0x55, 0x55, 0x55, 0x55}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SNTextToBytesPairwise(c.text), c.expected) << c.name;
}

// Every byte becomes two upper-case digits, so six zero bytes give twelve zeros.
TEST(SNBytesToText, TwelveUpperCaseDigits)
{
    const TSNBytes b{0x00, 0x12, 0xab, 0x34, 0xcd, 0x56};
    EXPECT_EQ(SNBytesToText(b), "0012AB34CD56");
    EXPECT_EQ(SNBytesToText(TSNBytes{}), "000000000000");
}

// Hex digits are upper case, with no separators, and an empty span gives an empty text.
TEST(BytesToHex, Table)
{
    const std::uint8_t a[] = {0xAA, 0x05, 0x00};
    const std::uint8_t b[] = {0x0F, 0xA0};
    EXPECT_EQ(BytesToHex({}), "");
    EXPECT_EQ(BytesToHex(a), "AA0500");
    EXPECT_EQ(BytesToHex(b), "0FA0");
}

// Bytes are joined with '-' whatever the span length, so one byte has no separator and none gives
// an empty text.
TEST(MacToText, Table)
{
    const std::uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const std::uint8_t one[] = {0xFE};
    EXPECT_EQ(MacToText(mac), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(MacToText(one), "FE");
    EXPECT_EQ(MacToText({}), "");
}

// Surrounding blanks and '$' hex parts are accepted. Any text it cannot read, including a part
// above 255, gives four zero bytes instead of an error.
TEST(IPTextToBytes, Table)
{
    using A = std::array<std::uint8_t, 4>;
    EXPECT_EQ(IPTextToBytes("192.168.1.100"), (A{192, 168, 1, 100}));
    EXPECT_EQ(IPTextToBytes(" 10.0.0.1 "), (A{10, 0, 0, 1}));
    EXPECT_EQ(IPTextToBytes("$C0.$A8.1.2"), (A{192, 168, 1, 2}));
    EXPECT_EQ(IPTextToBytes("192.168.1.300"), (A{0, 0, 0, 0}));
    EXPECT_EQ(IPTextToBytes(""), (A{0, 0, 0, 0}));
    EXPECT_EQ(IPTextToBytes("hello"), (A{0, 0, 0, 0}));
}

TEST(IPBytesToText, Dotted)
{
    const std::uint8_t ip[] = {192, 168, 1, 100};
    EXPECT_EQ(IPBytesToText(ip), "192.168.1.100");
}

}  // namespace
