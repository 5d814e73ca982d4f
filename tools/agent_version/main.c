/* tarvik-agent-version: prints the version an agent library reports (its GetVersion), the one
 * the program's update check compares. The release flow runs it (under Wine for the Windows
 * library) to refuse a release whose files disagree about their version. Never shipped.
 *
 *   tarvik-agent-version <path of libtarvik.dll / libtarvik.so> */
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
/* after windows.h, which it needs */
#include <shellapi.h>
#else
#include <dlfcn.h>
#endif

typedef char* (*GetVersionFn)(void);
typedef void (*FreeCStringFn)(char*);

int main(int argc, char** argv)
{
    GetVersionFn get_version;
    FreeCStringFn free_string;
    char* version;
    if (argc != 2) {
        fprintf(stderr, "usage: tarvik-agent-version <agent library>\n");
        return 2;
    }
#ifdef _WIN32
    /* The path from the wide command line: main's arguments are in the ANSI code page, which
     * cannot hold every folder name (a user folder in Chinese under a Western code page). */
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    HMODULE library =
        wide && count == 2 ? LoadLibraryExW(wide[1], NULL, LOAD_WITH_ALTERED_SEARCH_PATH) : NULL;
    if (wide)
        LocalFree(wide);
    if (!library) {
        fprintf(stderr, "tarvik-agent-version: cannot load %s (error %lu)\n", argv[1],
                (unsigned long)GetLastError());
        return 1;
    }
    get_version = (GetVersionFn)(void (*)(void))GetProcAddress(library, "GetVersion");
    free_string = (FreeCStringFn)(void (*)(void))GetProcAddress(library, "FreeCString");
#else
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "tarvik-agent-version: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    *(void**)&get_version = dlsym(library, "GetVersion");
    *(void**)&free_string = dlsym(library, "FreeCString");
#endif
    if (!get_version || !free_string) {
        fprintf(stderr, "tarvik-agent-version: %s lacks GetVersion or FreeCString\n", argv[1]);
        return 1;
    }
    version = get_version();
    if (!version) {
        fprintf(stderr, "tarvik-agent-version: GetVersion returned nothing\n");
        return 1;
    }
    printf("%s\n", version);
    free_string(version);
    return 0;
}
