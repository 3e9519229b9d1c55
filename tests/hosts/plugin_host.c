/* A host that loads a plugin with dlopen() whose constructor starts a thread
 * that calls time() and waits for it, as some plugins do. While the
 * constructor runs, dlopen() holds the loader's lock, which the library's
 * one-time lookup (dlsym) needs too. Usage: plugin_host PLUGIN early|late
 *   early  call init_slewtick() first, as a host that loads such plugins
 *          should, so the lookup is done before the lock is taken
 *   late   do not; the thread's first time() then waits on the lock
 * Prints the time the plugin's thread read. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    if (strcmp(argv[2], "early") == 0) {
        void (*init)(void) = (void (*)(void))dlsym(RTLD_DEFAULT, "init_slewtick");
        if (init == NULL) {
            fprintf(stderr, "plugin_host: init_slewtick not found: preload the library\n");
            return 2;
        }
        init();
    }
    /* Ended by the signal if the plugin's thread never returns. */
    alarm(5);
    void *plugin = dlopen(argv[1], RTLD_NOW);
    if (plugin == NULL) {
        fprintf(stderr, "plugin_host: %s\n", dlerror());
        return 2;
    }
    long long (*seen)(void) = (long long (*)(void))dlsym(plugin, "plugin_time");
    printf("%lld\n", seen != NULL ? seen() : -1);
    return 0;
}
