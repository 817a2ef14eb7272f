/* The shared record of the fake macOS system libraries: every call appends one line, and
   tests set the answers the fakes give. */
#ifndef QUORVA_FAKE_LOG_H
#define QUORVA_FAKE_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Appends one formatted line to the log. */
void fake_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* The whole log, one call per line. */
const char* fake_log_text(void);
/* Clears the log, the answers and the handle counter. */
void fake_reset(void);

/* Sets and reads an answer by name ("AXIsProcessTrusted", "bounds.width", ...). */
void fake_set(const char* key, double value);
double fake_get(const char* key, double fallback);

/* A new opaque object handle, printed as "h1", "h2", ... */
void* fake_new_handle(void);
/* Gives a static object a name that the log prints instead of its address. */
void fake_name_object(const void* object, const char* name);
/* The printable name of a pointer: "null", "h<n>", a registered name, or its address. */
const char* fake_name(const void* object);

#ifdef __cplusplus
}
#endif

#endif
