/* slewtick.h: the two functions libslewtick defines beside time(), for a host
   program that may run with the library preloaded or without it. */
#ifndef SLEWTICK_H
#define SLEWTICK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Both are weak references: a host built with them links and runs without
   the library, and their addresses are then null; when the library is
   preloaded, the loader binds them to its definitions. So a host tests the
   address before the call:

       if (init_slewtick)
           init_slewtick();

   Nothing else is needed at build time: no library to link, no -l flag.
   They keep default visibility under a host's hidden-visibility pragma,
   which would otherwise make the linker settle them as null. The test needs
   position-independent code too (-fPIE, the compiler's default on Debian,
   or -fPIC): in code built with -fno-pie the linker settles them as null
   likewise, and the host never calls the library, even preloaded. */

/* Does the library's one-time lookup of the next time(), which time() would
   otherwise do on its first call. A host that dlopen()s plugins whose
   constructors may call time() from another thread calls it once, early,
   before the first dlopen(): the lookup takes the loader's lock. Any number
   of calls, from any thread, is safe. */
__attribute__((weak, visibility("default"))) void init_slewtick(void);

/* The handle the lookup searches for the next time(): RTLD_NEXT, which
   dlsym() reads from where it is called, so that in a host's own call it
   finds the library's time(), not the real one. */
__attribute__((weak, visibility("default"))) void *get_libc(void);

#ifdef __cplusplus
}
#endif

#endif
