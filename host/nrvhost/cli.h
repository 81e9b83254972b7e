// The command-line host: does what the editor does with one plug-in on one
// track (list, params, render, bench, panel, demo).
#pragma once

// Runs one command line; returns the exit status.  Errors are reported as one
// line "nrvhost: ..." on standard error.
int nrvhost_main(int argc, char** argv);
