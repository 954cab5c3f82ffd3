// Sanitizer settings compiled into every program of the sanitizer build, so that the program,
// the tests and anything they start behave the same however they are run.
#ifndef STITCHLINE_LSAN_SUPPRESSIONS
#error "STITCHLINE_LSAN_SUPPRESSIONS must name the suppressions file"
#endif

extern "C" {
// Full unwinding on malloc: leak stacks then reach into the named libraries, which is what
// the suppressions match on. The apitrace wrapper is preloaded ahead of the ASan runtime.
const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:verify_asan_link_order=0:detect_stack_use_after_return=1";
}
const char* __lsan_default_options() {
    return "print_suppressions=0:suppressions=" STITCHLINE_LSAN_SUPPRESSIONS;
}
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
}
