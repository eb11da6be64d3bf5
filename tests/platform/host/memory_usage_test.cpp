#include "platform/host/memory_usage.h"

#include <gtest/gtest.h>

using namespace veloran::host;

TEST(MemoryUsage, FiguresFromMeminfo)
{
    // kB; 1048576 kB is 1 GiB.
    const MemoryUsage usage = parseMemInfo("MemTotal:       16777216 kB\n"
                                           "MemFree:         2097152 kB\n"
                                           "Active:          4194304 kB\n"
                                           "Inactive:        3145728 kB\n"
                                           "Unevictable:      524288 kB\n"
                                           "Mlocked:          524288 kB\n"
                                           "KernelStack:      131072 kB\n"
                                           "PageTables:       131072 kB\n"
                                           "SUnreclaim:       262144 kB\n"
                                           "Zswap:            524288 kB\n"
                                           "garbage line\n");
    EXPECT_DOUBLE_EQ(usage.free, 2);
    EXPECT_DOUBLE_EQ(usage.active, 4);
    EXPECT_DOUBLE_EQ(usage.inactive, 3);
    EXPECT_DOUBLE_EQ(usage.wired, 1) << "Mlocked lies within Unevictable";
    EXPECT_DOUBLE_EQ(usage.compressed, 0.5);
    EXPECT_DOUBLE_EQ(usage.total, 10.5);
}

TEST(MemoryUsage, ReadsTheHostUnlessReplaced)
{
    const MemoryUsage real = memoryUsage();
    EXPECT_GT(real.total, 0);
    EXPECT_GT(real.free, 0);
    setMemoryUsageReader([] { return MemoryUsage{.wired = 7, .total = 10}; });
    EXPECT_EQ(memoryUsage().wired, 7);
    setMemoryUsageReader(nullptr);
    EXPECT_EQ(memoryUsage().wired == 7 && memoryUsage().total == 10, false);
}
