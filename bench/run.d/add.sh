# Adding files to the mounted drive as the application adds them, against cp -r into
# the same mount: one large file (ADD_MIB MiB, 4096) and 10,000 small files
# (ADD_SMALL), ADD_ROUNDS paired runs (3); as root also against cp -r into sshfs and
# rclone mount on a private sshd (ADD_REFERENCES=0 leaves them out). Needs /dev/fuse.
set -euo pipefail
"$BENCH_BUILD/bench/bench_AddFilesBench"
