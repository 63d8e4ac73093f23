# Sequential 1 GiB read and write through the SFTP layer's pipelines against OpenSSH's
# sftp client and sshfs on the same private sshd, at 0 ms and 25 ms per direction.
# SFTP_BENCH_MB overrides the size (MiB).
set -euo pipefail
"$BENCH_BUILD/bench/bench_SFTPTransfersBench"
