// GCC's -fsanitize-coverage=trace-cmp also reports floating-point
// comparisons, through hooks that libFuzzer does not define (it only learns
// from integer comparisons). Code that compares doubles (the JSON number
// reader and writer) needs them to link; they ignore what they are told.
// This file must be compiled without coverage.

extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
