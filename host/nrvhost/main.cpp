/*
 * Hands the arguments to nrvhost_main and returns its exit code.
 */
#include "cli.h"

int main(int argc, char** argv) { return nrvhost_main(argc, argv); }
