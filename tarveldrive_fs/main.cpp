/*
 * Hands the command line to mountProgram and exits with its code.
 */
#include "tarveldrive_fs/MountProgram.h"

int main(int argc, char** argv) { return tarvel::mountProgram(argc, argv); }
