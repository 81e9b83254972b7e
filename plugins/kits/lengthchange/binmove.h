// The spectral pitch move: every bin of a window's spectrum from the lowest
// moved one up to half the window is moved to the bin of its frequency times
// scale.  Used by pitch and by the spectral method of lengthchange.
#pragma once

// real and imaginary hold the window's n values each.  Bins below
// pitch_lowest_bin never move; a target above half drops the bin's content;
// several bins landing on one target leave the last one written.  The upper
// half is rebuilt as the mirror (FFT::symmetry) afterwards.  A scale that is
// no number, or below 0, moves nothing.
void pitch_move_bins(double* real, double* imaginary, int n, int sample_rate, double scale);
// truncate(20 / (2 R / n) + 0.5) + 1: the first bin above 20 Hz, at least 1.
int pitch_lowest_bin(int n, int sample_rate);
