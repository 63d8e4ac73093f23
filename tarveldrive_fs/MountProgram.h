// The mount program: `tarveldrive-fs <resource folder> <mount point>`.
// The parent exits 0 only once the drive is mounted (and with the child's code when
// it could not mount); a resource or mount point that is not a folder exits 22 with
// a message on stderr. The child serves the drive until it is unmounted
// (fusermount3 -u, forced -uz) or told to stop by a signal; it then flushes uploads
// for at most 5 s, stops every cloud's services and exits. A mount left behind by a
// killed daemon ("transport endpoint is not connected") is cleared before mounting.
#pragma once

namespace tarvel {

int mountProgram(int argc, char** argv);

}  // namespace tarvel
