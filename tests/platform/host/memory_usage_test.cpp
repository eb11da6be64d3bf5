/*
 * Tests the memory figures: parseMemInfo turns meminfo text given in kB into GiB figures and skips
 * lines it cannot read. zramBytesInUse adds up the memory in use of the zram devices under a block
 * folder and gives 0 for a missing folder. memoryUsage reads the host unless a reader has been set
 * in its place, and setting nullptr brings the host reading back.
 */
#include "platform/host/memory_usage.h"
#include "tests/support/temp_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
    // Wired is Unevictable 0.5 + KernelStack 0.125 + PageTables 0.125 + SUnreclaim 0.25 = 1 GiB.
    EXPECT_DOUBLE_EQ(usage.wired, 1) << "Mlocked lies within Unevictable";
    EXPECT_DOUBLE_EQ(usage.compressed, 0.5);
    // MemTotal is not used: free 2 + active 4 + inactive 3 + wired 1 + compressed 0.5 = 10.5.
    EXPECT_DOUBLE_EQ(usage.total, 10.5);
}

TEST(MemoryUsage, ZramDevicesInUseCountAsCompressed)
{
    veloran::test::TempFolder block;
    auto device = [&](const std::string& name, const std::string& file, const std::string& text) {
        std::filesystem::create_directories(block.path() + "/" + name);
        std::ofstream(block.path() + "/" + name + "/" + file) << text;
    };
    // mm_stat: orig_data_size compr_data_size mem_used_total mem_limit ...
    device("zram0", "mm_stat", "2147483648 500000000 536870912 0 536870912 0 0 0 0\n");
    device("zram1", "mm_stat", "1073741824 200000000 268435456 0 268435456 12 0 0\n");
    device("zram2", "mm_stat", "garbage\n");
    device("vda", "mm_stat", "0 0 1073741824 0 0 0 0 0\n"); // not a zram device
    device("zram3", "stat", "0 0 0\n");                     // no statistics of its own
    // The third fields of zram0 and zram1: 536870912 + 268435456. The garbage file, the non-zram
    // name and the device without mm_stat add nothing.
    EXPECT_EQ(zramBytesInUse(block.path()), 805306368u);
    EXPECT_EQ(zramBytesInUse(block.path() + "/missing"), 0u);

    const MemoryUsage usage = parseMemInfo("MemFree: 1048576 kB\n"
                                           "Active: 2097152 kB\n"
                                           "Unevictable: 1048576 kB\n"
                                           "Zswap: 262144 kB\n",
                                           zramBytesInUse(block.path()));
    // Zswap 0.25 GiB plus zram's 805306368 bytes, which is 0.75 GiB.
    EXPECT_DOUBLE_EQ(usage.compressed, 1.0) << "zswap's pool and zram's memory in use";
    EXPECT_DOUBLE_EQ(usage.wired, 1.0);
    // Free 1 + active 2 + wired 1 + compressed 1; the missing Inactive line counts as 0.
    EXPECT_DOUBLE_EQ(usage.total, 5.0);
}

TEST(MemoryUsage, ReadsTheHostUnlessReplaced)
{
    const MemoryUsage real = memoryUsage();
    EXPECT_GT(real.total, 0);
    EXPECT_GT(real.free, 0);
    setMemoryUsageReader([] { return MemoryUsage{.wired = 7, .total = 10}; });
    EXPECT_EQ(memoryUsage().wired, 7);
    // Puts the host reader back, so later callers do not see the replaced figures.
    setMemoryUsageReader(nullptr);
    EXPECT_EQ(memoryUsage().wired == 7 && memoryUsage().total == 10, false);
}
