#pragma once
// Level conversions shared by the voice strip. They read two interpolated tables instead of
// calling log10 and pow, because the strip converts several levels per sample on the audio
// thread. Both tables are built once per process, on first use from any thread.

namespace qm {

// 10 * log10(power) in dB; -160 for powers below 1e-16 (and for NaN).
double powerToDb(double power);

// 10^(dB / 20) between -120 dB and +30 dB, clamped to those ends outside; 0 for NaN and
// infinities, so a broken level never turns into a gain.
double dbToGain(double db);

} // namespace qm
