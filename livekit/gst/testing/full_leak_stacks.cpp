// Linked into test programs that load GStreamer. GLib and GStreamer allocate once while
// the libraries load; the leak check recognises those allocations (scripts/lsan.supp,
// "_dl_init") only from whole stacks, and GLib's frames need the slow unwinder for that.
// Settings given in ASAN_OPTIONS still apply on top of this default.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
