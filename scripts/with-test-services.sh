#!/usr/bin/env bash
# Runs a command with the services that the tests need around it.
set -euo pipefail
exec "$@"
