/* tarvik-update: installs a downloaded, already verified update once the program has quit, and
 * starts the program again whatever the installer's outcome (the new version, or the old one
 * when the installer refused or failed), so the user is never left without it.
 *
 * The program copies this file next to the installer in its download folder and starts it from
 * there: a copy in the install folder would be in use while the installer replaces it.
 *
 *   tarvik-update.exe <pid to wait for> <installer.msi> <tarvik.exe>
 *
 * Plain Win32 and statically linked: it must run while the program's own DLLs are replaced. */
#include <windows.h>

#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>

static int has_quote(const wchar_t* s)
{
    return wcschr(s, L'"') != NULL;
}

/* Runs command_line (program given separately, never searched for) and returns its exit code,
 * or -1 when it could not be started. wait: whether to wait for it. */
static long run(const wchar_t* program, wchar_t* command_line, const wchar_t* folder, int wait)
{
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    DWORD code = 0;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    ZeroMemory(&pi, sizeof pi);
    if (!CreateProcessW(program, command_line, NULL, NULL, FALSE, 0, NULL, folder, &si, &pi))
        return -1;
    if (wait) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &code);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (long)code;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR unused, int show)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t system_dir[MAX_PATH];
    wchar_t msiexec[MAX_PATH + 32];
    wchar_t* line;
    wchar_t* folder;
    wchar_t* slash;
    size_t size;
    long result;
    DWORD pid;
    HANDLE parent;
    (void)instance;
    (void)previous;
    (void)unused;
    (void)show;

    if (!argv || argc != 4 || has_quote(argv[2]) || has_quote(argv[3]))
        return 2;
    pid = (DWORD)wcstoul(argv[1], NULL, 10);

    /* The installer must not find the program's files in use: wait for it to end (bounded, so
     * a copy that hangs on its way out does not keep the update from happening at all). */
    parent = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (parent) {
        WaitForSingleObject(parent, 30000);
        CloseHandle(parent);
    }

    /* msiexec from the system folder, never from a search path; a basic interface (a progress
     * window and the installer's own messages) for this update. */
    if (!GetSystemDirectoryW(system_dir, MAX_PATH))
        return 3;
    _snwprintf(msiexec, sizeof msiexec / sizeof msiexec[0], L"%ls\\msiexec.exe", system_dir);
    msiexec[sizeof msiexec / sizeof msiexec[0] - 1] = 0;
    size = wcslen(msiexec) + wcslen(argv[2]) + 32;
    line = (wchar_t*)calloc(size, sizeof(wchar_t));
    if (!line)
        return 4;
    _snwprintf(line, size, L"\"%ls\" /i \"%ls\" /qb", msiexec, argv[2]);
    result = run(msiexec, line, NULL, 1);
    free(line);

    /* Start the program from its own folder; it finds the outcome in its settings. */
    size = wcslen(argv[3]) + 3;
    line = (wchar_t*)calloc(size, sizeof(wchar_t));
    folder = _wcsdup(argv[3]);
    if (!line || !folder)
        return 4;
    _snwprintf(line, size, L"\"%ls\"", argv[3]);
    slash = wcsrchr(folder, L'\\');
    if (slash)
        *slash = 0;
    run(argv[3], line, slash ? folder : NULL, 0);
    free(line);
    free(folder);
    LocalFree(argv);
    return result < 0 ? 5 : (int)result;
}
