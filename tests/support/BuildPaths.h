// Where the build put its programs and where the sources keep test data, for tests
// that start a program or read a fixture. The two roots are compiled into one small
// generated object instead of every test's compile command, so the compiler cache
// serves another clone of the same commit. The build defines each test's macros
// (TD_FS_PROGRAM and the like) as calls of these.
// Thread-safe; the returned text lives until the process ends.
#pragma once

namespace tarvel::testing {

// `relative` under the build folder (a program: "tarveldrive_fs/tarveldrive-fs").
const char* buildPath(const char* relative);

// `relative` under the checkout ("tests/Store/data").
const char* sourcePath(const char* relative);

}  // namespace tarvel::testing
