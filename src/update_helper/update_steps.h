/* What tarvik-update does, apart from the system calls themselves, which it is given: wait for
 * the program to end, run the installer, then start the program again on every path that
 * follows, whatever failed before. Plain C on wide strings without a Windows header, so that it
 * builds (and is tested) on every platform; tarvik_update.c gives it the Win32 calls. */
#ifndef TARVIK_UPDATE_STEPS_H
#define TARVIK_UPDATE_STEPS_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The longest command line Windows takes, with its terminating null. */
#define TARVIK_UPDATE_MAX_LINE 32768

/* What tarvik_update() returns when nothing else failed first. */
enum {
    TARVIK_UPDATE_BAD_ARGUMENTS = 2, /* not the program's hand-over: nothing run or started */
    TARVIK_UPDATE_NO_SYSTEM_FOLDER = 3,
    TARVIK_UPDATE_LINE_TOO_LONG = 4,
    TARVIK_UPDATE_INSTALLER_NOT_STARTED = 5,
    TARVIK_UPDATE_PROGRAM_NOT_STARTED = 6
};

struct tarvik_update_system {
    void* context;
    /* Waits, for a bounded time, for the process to end; returns at once when it is gone. */
    void (*wait_for_process)(void* context, unsigned long pid);
    /* Writes the system folder (no final separator) into `folder`; 0 when it cannot. */
    int (*system_folder)(void* context, wchar_t* folder, size_t capacity);
    /* Starts `program` (by that path, never searched for) with `command_line`, in `folder`
     * (NULL: this one's), and when `wait` waits for its end. Returns its exit code (0 without
     * `wait`), or -1 when it could not be started. */
    long (*run)(void* context, const wchar_t* program, wchar_t* command_line, const wchar_t* folder,
                int wait);
};

/* tarvik-update's work for its arguments, argv[0] being its own name:
 *   <pid to wait for> <installer.msi> <tarvik.exe>
 * Once the arguments name the program, the program is started again on every path, the
 * installer's outcome or the failure to run it notwithstanding. Returns the helper's exit code:
 * the installer's, or one of the codes above for the first failure. */
int tarvik_update(int argc, wchar_t** argv, const struct tarvik_update_system* system);

#ifdef __cplusplus
}
#endif

#endif
