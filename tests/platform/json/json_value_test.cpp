/*
 * Checks Value::parse on bodies like those a server sends. A top-level object or array gives a
 * non-null value. Empty, non-JSON, cut-off or top-level scalar bodies give null. Lookups by [] and
 * key() agree, a scalar's text is its plain rendering, and a missing key or a lookup on a
 * non-object reads as empty text.
 */
#include "platform/json/json_value.h"

#include <gtest/gtest.h>

#include <string>

using veloran::json::Value;

namespace {

struct Reading {
    const char* body;
    bool null;
    const char* date; // text of the key "date"
};

TEST(JsonValue, TopLevelKindsAndDateReadings)
{
    const Reading cases[] = {
        {R"({"date":"2019-05-15 02:40:00"})", false, "2019-05-15 02:40:00"},
        {R"({"date":20190515})", false, "20190515"},
        {R"({"date":1.5})", false, "1.5"},
        {R"({"date":2.0})", false, "2"},
        {R"({"date":0.1})", false, "0.1"},
        {R"({"date":-7})", false, "-7"},
        {R"({"date":18446744073709551615})", false, "18446744073709551615"},
        {R"({"date":true})", false, "true"},
        {R"({"date":false})", false, "false"},
        {R"({"date":null})", false, ""},
        {R"({"date":[1,2]})", false, ""},
        {R"({"date":{"a":"b"}})", false, ""},
        {R"({"other":"x"})", false, ""},
        {R"(["2019-05-15 02:40:00"])", false, ""},
        {"", true, ""},
        {"<html><body>Not Found</body></html>", true, ""},
        {R"("2019-05-15")", true, ""},
        {"42", true, ""},
        {"true", true, ""},
        {"null", true, ""},
        {R"({"date":"x")", true, ""},
        {"\xff\xfe{}", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Value v = Value::parse(c.body);
        EXPECT_EQ(v.isNull(), c.null);
        EXPECT_EQ(v["date"].text(), c.date);
        EXPECT_EQ(v.key("date").text(), c.date);
        EXPECT_EQ(v.text(), "") << "objects, arrays and null read as empty text";
    }
}

TEST(JsonValue, MembersOutliveTheirDocumentValue)
{
    Value date;
    {
        Value doc = Value::parse(R"({"a":{"date":"kept"}})");
        // The member is copied out of a document that then goes out of scope.
        date = doc["a"]["date"];
    }
    EXPECT_EQ(date.text(), "kept");
    EXPECT_TRUE(date["x"].isNull()) << "a key of a text is null";
    EXPECT_TRUE(Value::parse("[1]")["0"].isNull()) << "a key of an array is null";
}

TEST(JsonValue, DeepNestingGivesAValueWithoutCrashing)
{
    // 200000 levels of nesting; the parse must still return an array.
    std::string deep(200000, '[');
    deep += std::string(200000, ']');
    Value v = Value::parse(deep);
    EXPECT_TRUE(v.isArray());
    EXPECT_EQ(v["date"].text(), "");
}

} // namespace
