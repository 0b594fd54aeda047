// The REGEDIT4 hive text: what is written reads back the same, regedit's own forms read, and
// a damaged hive is refused with the line of the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/registry.h"

namespace {

using os::reg::Value;
using os::reg::hive::KeyData;

Value Typed(std::uint32_t Type, std::vector<std::uint8_t> Data) {
    return Value{Type, std::move(Data)};
}

// EXPECT is used because the ASSERT macros need a function returning void. The caller therefore
// goes on after a failed parse and has to check the sizes before it indexes the result.
std::vector<KeyData> ParseOk(const std::string& Text) {
    std::vector<KeyData> keys;
    std::size_t line = 0;
    EXPECT_TRUE(os::reg::hive::Parse(Text, keys, line)) << "line " << line << " of\n" << Text;
    return keys;
}

TEST(HiveTest, ValuesOfEveryKindRoundTrip) {
    // One hundred bytes take 299 characters as comma-separated hex, far more than a line may hold,
    // so these values force the writer to break its lines. The cast wraps the values at 256, for
    // example 37 * 7 = 259 becomes 3.
    std::vector<std::uint8_t> longBinary;
    for (int i = 0; i < 100; ++i)
        longBinary.push_back(static_cast<std::uint8_t>(i * 7));
    // The list mixes plain forms with the awkward ones: an empty name, which is written as @,
    // quotes and backslashes in names and data, types without a name of their own, and data whose
    // size does not suit its type. The "e" of the eight-bit text is a separate literal because
    // \x9f would otherwise take it as a further hex digit.
    std::vector<KeyData> keys = {
        {"HKEY_LOCAL_MACHINE\\Software\\Quarn",
         {
             {"Port", os::reg::StringValue("Com3")},
             {"Quoted \"name\" \\ here", os::reg::StringValue("C:\\dir\\\"x\"")},
             {"", os::reg::StringValue("default value")},
             {"Empty", os::reg::StringValue("")},
             {"Eight-bit", os::reg::StringValue("Gr\xc3\xb6\xc3\x9f"
                                                "e")},
             {"Dword", os::reg::DwordValue(0xdeadbeef)},
             {"Small", os::reg::DwordValue(10)},
             {"Expand", os::reg::StringValue("%PATH%", os::reg::kRegExpandSz)},
             {"Multi", Typed(os::reg::kRegMultiSz, {'a', 0, 'b', 0, 0})},
             {"Binary", Typed(os::reg::kRegBinary, {1, 2, 0xff})},
             {"LongBinary", Typed(os::reg::kRegBinary, longBinary)},
             {"LongExpand", Typed(os::reg::kRegExpandSz, longBinary)},
             {"NoneType", Typed(os::reg::kRegNone, {})},
             {"Qword", Typed(11, {1, 2, 3, 4, 5, 6, 7, 8})},
             {"BigType", Typed(0x12345, {9})},
             // Text values that "..." cannot hold without losing bytes.
             {"NoTerminator", Typed(os::reg::kRegSz, {'a', 'b'})},
             {"InnerZero", Typed(os::reg::kRegSz, {'a', 0, 'b', 0})},
             {"NoData", Typed(os::reg::kRegSz, {})},
             {"LineBreak", os::reg::StringValue("two\nlines\r")},
             {"ShortDword", Typed(os::reg::kRegDword, {1, 2})},
         }},
        {"HKEY_LOCAL_MACHINE\\Software\\Empty", {}},
    };
    std::string text = os::reg::hive::Serialize(keys);
    EXPECT_TRUE(text.starts_with("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quarn]\n")) << text;
    EXPECT_NE(text.find("\n\"Port\"=\"Com3\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n\"Small\"=dword:0000000a\n"), std::string::npos);
    EXPECT_NE(text.find("\n@=\"default value\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n\"Binary\"=hex:01,02,ff\n"), std::string::npos);
    // The number in brackets is the value's type, and the bytes include the terminating zero: six
    // for %PATH% and then 00.
    EXPECT_NE(text.find("\n\"Expand\"=hex(2):25,50,41,54,48,25,00\n"), std::string::npos);
    // A string without its terminator goes out as hex(1), since the quoted form reads back with a
    // zero added and the two bytes would become three.
    EXPECT_NE(text.find("\n\"NoTerminator\"=hex(1):61,62\n"), std::string::npos);
    // Walks the text line by line; the limit of 80 characters leaves out the line break and also
    // holds for the continued lines of the long values.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    }
    std::vector<KeyData> back = ParseOk(text);
    // The sizes are asserted before the loops, as a lost key or value would make them index past
    // the end of what was read.
    ASSERT_EQ(back.size(), keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        EXPECT_EQ(back[k].Path, keys[k].Path);
        ASSERT_EQ(back[k].Values.size(), keys[k].Values.size());
        for (std::size_t v = 0; v < keys[k].Values.size(); ++v) {
            // The pair holds name and value, so this compares the type and the exact bytes too.
            EXPECT_EQ(back[k].Values[v], keys[k].Values[v]) << keys[k].Values[v].first;
            EXPECT_EQ(back[k].Values[v].first, keys[k].Values[v].first);
        }
    }
}

TEST(HiveTest, ReadsWhatRegeditWrites) {
    std::vector<KeyData> keys = ParseOk("REGEDIT4\r\n"
                                        "\r\n"
                                        "; exported by hand\r\n"
                                        "[HKEY_CURRENT_USER\\Software\\Quarn]\r\n"
                                        "\"Long\"=hex:00,01,02,\\\r\n"
                                        "  03,04,\\\r\n"
                                        "    05\r\n"
                                        "\"Upper\"=dword:0000FFFF\r\n"
                                        "\"Mixed\"=hex(7):41,00,00,00\r\n"
                                        "\"Spaced\" = \"x\"  \r\n"
                                        "\r\n");
    // One key with four values: the comment and the blank lines add nothing, and the CRLF endings
    // do not become part of any value.
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(keys[0].Values.size(), 4u);
    // A backslash at the end of a line continues the list, and the indentation that follows is
    // skipped, so three lines give one value of six bytes.
    EXPECT_EQ(keys[0].Values[0].second, Typed(os::reg::kRegBinary, {0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(keys[0].Values[1].second, os::reg::DwordValue(0xffff));
    // All three zeros stay, because hex data is kept as written and not cut at a terminator.
    EXPECT_EQ(keys[0].Values[2].second, Typed(os::reg::kRegMultiSz, {0x41, 0, 0, 0}));
    EXPECT_EQ(keys[0].Values[3].second, os::reg::StringValue("x"));
}

TEST(HiveTest, RepeatedKeysAndValuesMergeIgnoringCase) {
    std::vector<KeyData> keys = ParseOk("REGEDIT4\n\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\Quarn]\n"
                                        "\"Port\"=\"Com1\"\n"
                                        "\"Other\"=\"kept\"\n"
                                        "[hkey_local_machine\\SOFTWARE\\quarn]\n"
                                        "\"PORT\"=\"Com7\"\n"
                                        "\"Last\"=\"added\"\n");
    // The second heading differs only in case and so adds to the first key. "PORT" replaces the
    // data of "Port" but keeps its place and first spelling, "Other" is untouched and "Last" goes
    // to the end: three values, not four.
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(keys[0].Values.size(), 3u);
    EXPECT_EQ(keys[0].Values[0].first, "Port");
    EXPECT_EQ(keys[0].Values[0].second, os::reg::StringValue("Com7"));
    EXPECT_EQ(keys[0].Values[1].second, os::reg::StringValue("kept"));
    EXPECT_EQ(keys[0].Values[2].first, "Last");
}

TEST(HiveTest, DamagedHivesAreRefusedAtTheirLine) {
    const std::string head = "REGEDIT4\n\n[HKEY_CURRENT_USER\\X]\n";
    struct Case {
        std::string text;
        std::size_t line;
    };
    const Case cases[] = {
        {"", 1},
        {"Windows Registry Editor Version 5.00\n\n", 1},
        {"\n\nREGEDIT4\n", 1},
        {"REGEDIT4\n\n\"Port\"=\"Com3\"\n", 3}, // a value outside any key
        {head + "\"Port\"=\"Com3\n", 4},
        {head + "\"Port\"=\"C\\om3\"\n", 4},
        {head + "\"Port\"=\"Com3\" trailing\n", 4},
        {head + "\"Port\"\n", 4},
        {head + "Port=\"Com3\"\n", 4},
        {head + "\"N\"=dword:123456789\n", 4},
        {head + "\"N\"=dword:\n", 4},
        {head + "\"N\"=dword:12g4\n", 4},
        {head + "\"N\"=hex:1,2,xyz\n", 4},
        {head + "\"N\"=hex:01,,02\n", 4},
        {head + "\"N\"=hex:01,02,\n", 4},
        {head + "\"N\"=hex(2:01\n", 4},
        {head + "\"N\"=hex():01\n", 4},
        {head + "\"N\"=hex(2)01\n", 4},
        {head + "\"N\"=str:\"x\"\n", 4},
        {head + "\"N\"=-\n", 4},
        {head + "\"A\"=\"ok\"\n\"N\"=hex:01,\\\n  zz\n", 5},
        {head + "\"N\"=hex:01,\\\n", 4}, // the list never ends
        {head + "[HKEY_CURRENT_USER\\Y\n", 4},
        {head + "[]\n", 4},
        {head + "[-HKEY_CURRENT_USER\\Y]\n", 4},
    };
    for (const Case& c : cases) {
        std::vector<KeyData> keys;
        // Zero is no valid line number, so a refusal that does not set the line fails the
        // comparison below.
        std::size_t line = 0;
        EXPECT_FALSE(os::reg::hive::Parse(c.text, keys, line)) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
    }
}

} // namespace
