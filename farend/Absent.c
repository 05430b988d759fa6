/* The far-end library's stand-in for 64-bit processes, which make no serial
 * requests of the plug-in's: it wraps nothing. */
int pellumo_far_end_absent;
