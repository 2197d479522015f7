// Linked into each sending-run test program once.

#if defined(__SANITIZE_THREAD__)
// QProcess starts the SMTP server through a clone that shares the parent's memory, which
// ThreadSanitizer takes for a fork of a threaded process; the child only execs, so the
// threads started afterwards are safe.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif
