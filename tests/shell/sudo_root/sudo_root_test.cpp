/*
 * Checks when sudoRootNote speaks up: only for uid 0 with a SUDO_USER that is set, not empty and
 * not "root", and then it names that user; uid 1000 gets nothing even when SUDO_USER is set.
 */
#include "shell/sudo_root.h"

#include <gtest/gtest.h>

using veloran::shell::sudoRootNote;

TEST(SudoRootNote, NamesTheUserSudoStartedRootFor)
{
    EXPECT_EQ(sudoRootNote(0, "ann"),
              "running as root (started by sudo for ann): this sets root's desktop picture, not ann's");
}

TEST(SudoRootNote, SaysNothingUnlessSudoMadeAUserRoot)
{
    struct Case {
        unsigned uid;
        const char* sudoUser;
    };
    // Root's own session, sudo from root, and sudo to another user.
    for (const auto& c : {Case{0, nullptr}, Case{0, ""}, Case{0, "root"}, Case{1000, "ann"}, Case{1000, nullptr}})
        EXPECT_EQ(sudoRootNote(c.uid, c.sudoUser), std::nullopt)
            << "uid " << c.uid << ", SUDO_USER " << (c.sudoUser ? c.sudoUser : "unset");
}
