/* A stand-in for a dynamically linked Go program, as no Go compiler is at
 * hand: it carries the note Go's linker writes (owner "Go", type 4, the
 * build ID) and reads the clock as Go's runtime does, through the vDSO,
 * binding no clock function of libc. It prints "now result=SECONDS".
 *   GO_NOTE_IN_A_SECTION  the note in a section .note.go.buildid that no
 *                         segment holds, as some linkers keep it
 *   CALLS_TIME            then prints "time result=SECONDS" from libc's
 *                         time() too, as C code of the program (cgo) may */
#define _GNU_SOURCE
#include <elf.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* An allocated note section goes into a PT_NOTE segment; one without the
 * "a" flag is kept as a section alone. */
#ifdef GO_NOTE_IN_A_SECTION
#define NOTE_FLAGS "\"\""
#else
#define NOTE_FLAGS "\"a\""
#endif
__asm__(".pushsection .note.go.buildid," NOTE_FLAGS ",@note\n"
        ".balign 4\n"
        ".long 4\n"            /* namesz: "Go" and two NULs, as Go writes it */
        ".long 8\n"            /* descsz */
        ".long 4\n"            /* type: the Go build ID */
        ".asciz \"Go\"\n"
        ".byte 0\n"
        ".ascii \"stand-in\"\n"
        ".popsection\n");

typedef int (*clock_function)(clockid_t, struct timespec *);

/* The vDSO's clock_gettime, found through its DT_HASH table as Go's runtime
 * finds it; null where the process has no vDSO (under valgrind). */
static clock_function vdso_clock_gettime(void) {
    const char *base = (const char *)getauxval(AT_SYSINFO_EHDR);
    if (base == NULL)
        return NULL;
    const ElfW(Ehdr) *header = (const ElfW(Ehdr) *)base;
    const ElfW(Phdr) *segments = (const ElfW(Phdr) *)(base + header->e_phoff);
    uintptr_t bias = 0;
    const ElfW(Dyn) *dynamic = NULL;
    for (int i = 0; i < header->e_phnum; ++i) {
        if (segments[i].p_type == PT_LOAD && bias == 0)
            bias = (uintptr_t)base + segments[i].p_offset - segments[i].p_vaddr;
        if (segments[i].p_type == PT_DYNAMIC)
            dynamic = (const ElfW(Dyn) *)(base + segments[i].p_offset);
    }
    if (dynamic == NULL)
        return NULL;
    const ElfW(Sym) *symbols = NULL;
    const char *names = NULL;
    const Elf32_Word *hash = NULL;
    for (const ElfW(Dyn) *entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_SYMTAB)
            symbols = (const ElfW(Sym) *)(bias + entry->d_un.d_ptr);
        else if (entry->d_tag == DT_STRTAB)
            names = (const char *)(bias + entry->d_un.d_ptr);
        else if (entry->d_tag == DT_HASH)
            hash = (const Elf32_Word *)(bias + entry->d_un.d_ptr);
    }
    if (symbols == NULL || names == NULL || hash == NULL)
        return NULL;
    for (Elf32_Word i = 0; i < hash[1]; ++i) {
        const char *name = names + symbols[i].st_name;
        if (symbols[i].st_shndx != SHN_UNDEF &&
            (strcmp(name, "__vdso_clock_gettime") == 0 || strcmp(name, "__kernel_clock_gettime") == 0)) {
            clock_function found;
            void *address = (void *)(bias + symbols[i].st_value);
            memcpy(&found, &address, sizeof found);
            return found;
        }
    }
    return NULL;
}

/* The system call Go's runtime falls back on, made without libc's syscall(). */
static long clock_system_call(clockid_t clock, struct timespec *now) {
#if defined(__x86_64__)
    long result;
    __asm__ volatile("syscall" : "=a"(result) : "0"((long)SYS_clock_gettime), "D"((long)clock), "S"(now)
                     : "rcx", "r11", "memory");
    return result;
#else
    return syscall(SYS_clock_gettime, clock, now);
#endif
}

int main(void) {
    struct timespec now = {0, 0};
    clock_function vdso = vdso_clock_gettime();
    long result = vdso != NULL ? vdso(CLOCK_REALTIME, &now) : clock_system_call(CLOCK_REALTIME, &now);
    printf("now result=%lld\n", result == 0 ? (long long)now.tv_sec : -1LL);
#ifdef CALLS_TIME
    printf("time result=%lld\n", (long long)time(NULL));
#endif
    return result == 0 ? 0 : 1;
}
