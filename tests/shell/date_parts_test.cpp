/*
 * Table test for shell::cutDateParts, which cuts a date string into pieces and pairs them in order
 * with the keys 年, 月, 日, 时, 分, 秒. The rows show that '-', ' ' and ':' split while 'T', 'Z' and '.'
 * stay inside a piece. A doubled or leading separator makes an empty piece that shifts the later
 * pieces one key along, and a seventh piece is dropped. Cutting is by user-perceived characters,
 * so a separator carrying a combining mark stays in its piece.
 */
#include "shell/app_delegate.h"

#include <gtest/gtest.h>

using veloran::DateParts;
using veloran::shell::cutDateParts;

TEST(DateParts, CutAtSeparatorsByUserPerceivedCharacters)
{
    // Each input keeps the trailing space the handler appends, which closes the last piece.
    struct Row {
        const char* what;
        std::string date; // as the handler cuts it: with the appended space
        DateParts parts;
    };
    const DateParts may15 = {{"年", "2019"}, {"月", "05"}, {"日", "15"}, {"时", "02"}, {"分", "40"}, {"秒", "00"}};
    const Row rows[] = {
        {"usual date", "2019-05-15 02:40:00 ", may15},
        {"seventh piece dropped", "2019-05-15 02:40:00 UTC ", may15},
        {"two separators in a row",
         "2019-05-15  02:40:00 ",
         {{"年", "2019"}, {"月", "05"}, {"日", "15"}, {"时", ""}, {"分", "02"}, {"秒", "40"}}},
        {"leading separator",
         "-2019-05-15 02:40:00 ",
         {{"年", ""}, {"月", "2019"}, {"日", "05"}, {"时", "15"}, {"分", "02"}, {"秒", "40"}}},
        {"ISO form",
         "2019-05-15T02:40:00Z ",
         {{"年", "2019"}, {"月", "05"}, {"日", "15T02"}, {"时", "40"}, {"分", "00Z"}}},
        {"fraction kept",
         "2019-05-15 02:40:00.000 ",
         {{"年", "2019"}, {"月", "05"}, {"日", "15"}, {"时", "02"}, {"分", "40"}, {"秒", "00.000"}}},
        {"missing date", " ", {{"年", ""}}},
        // U+0301 on the hyphen makes one character that is no separator.
        {"separator with a combining mark",
         "2019-\xCC\x81"
         "05-15 02:40:00 ",
         {{"年", "2019-\xCC\x81"
                 "05"},
          {"月", "15"},
          {"日", "02"},
          {"时", "40"},
          {"分", "00"}}},
        {"other scripts kept whole",
         "二〇一九-五月-15 02:40:00 ",
         {{"年", "二〇一九"}, {"月", "五月"}, {"日", "15"}, {"时", "02"}, {"分", "40"}, {"秒", "00"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Whole DateParts values are compared, so the number of keys matters too: the ISO row
        // yields only five keys, and a lone space yields one empty 年.
        EXPECT_EQ(cutDateParts(row.date), row.parts);
    }
}
