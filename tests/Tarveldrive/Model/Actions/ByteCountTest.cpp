#include "Tarveldrive/Model/Texts/ByteCount.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarvel::app;

TEST(ByteCount, SizesUseDecimalUnitsWithTheirOwnPrecision) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'500'000, "1.5 MB"},
        {10'000'000, "10 MB"},
        {2'340'000'000, "2.34 GB"},
        {5'000'000'000'000, "5 TB"},
        {-1500, "-2 KB"},
        {std::numeric_limits<int64_t>::max(), "9.22 EB"},
        {std::numeric_limits<int64_t>::min(), "-9.22 EB"},
    };
    for (const Case& c : cases) EXPECT_EQ(byteCountText(c.bytes), c.text) << c.bytes;
}

TEST(ByteCount, RatesAreTruncatedToWholeBytes) {
    EXPECT_EQ(byteRateText(1999.9), "2 KB/s");
    EXPECT_EQ(byteRateText(999.9), "999 bytes/s");
    EXPECT_EQ(byteRateText(0.7), "0 bytes/s");
}
