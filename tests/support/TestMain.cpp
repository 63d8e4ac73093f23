/*
 * Runs the tests under umask 022, whatever the caller's was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

int main(int argc, char** argv) {
    ::umask(022);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
