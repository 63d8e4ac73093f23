/*
 * Checks that resizing a receive buffer keeps the bytes that fit both sizes, first growing from 8
 * to 24 MiB and then shrinking to 4 KiB.
 */
#include "SFTP/SFTPReceiveBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarvel {
namespace {

TEST(SFTPReceiveBuffer, ResizingKeepsTheBytesBothSizesHold) {
    SFTPReceiveBuffer buffer(8 << 20);
    ASSERT_EQ(buffer.size(), size_t(8) << 20);
    const std::string head = "pending answer", tail = "end of the window";
    std::memcpy(buffer.data(), head.data(), head.size());
    std::memcpy(buffer.data() + buffer.size() - tail.size(), tail.data(), tail.size());

    buffer.resize(24 << 20);  // grown: both ends kept, the new room writable
    EXPECT_EQ(buffer.size(), size_t(24) << 20);
    EXPECT_EQ(std::string(buffer.data(), head.size()), head);
    // The tail is looked up where the old 8 MiB ended, because growing adds its room behind it.
    EXPECT_EQ(std::string(buffer.data() + (8 << 20) - tail.size(), tail.size()), tail);
    buffer.data()[buffer.size() - 1] = 'x';

    buffer.resize(4096);  // shrunk: the front kept
    EXPECT_EQ(buffer.size(), 4096u);
    EXPECT_EQ(std::string(buffer.data(), head.size()), head);
}

}  // namespace
}  // namespace tarvel
