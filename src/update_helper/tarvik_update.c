/* tarvik-update: installs a downloaded, already verified update once the program has quit, and
 * starts the program again whatever the installer's outcome (the new version, or the old one
 * when the installer refused or failed, or could not be run at all), so the user is never left
 * without it. The steps are in update_steps.c; this file gives them the Win32 calls.
 *
 * The program copies this file next to the installer in its download folder and starts it from
 * there: a copy in the install folder would be in use while the installer replaces it.
 *
 *   tarvik-update.exe <pid to wait for> <installer.msi> <tarvik.exe>
 *
 * Plain Win32 and statically linked: it must run while the program's own DLLs are replaced. */
#include <windows.h>

#include <shellapi.h>

#include "update_steps.h"

/* Bounded, so a copy that hangs on its way out does not keep the update from happening. */
static void wait_for_process(void* context, unsigned long pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);
    (void)context;
    if (process) {
        WaitForSingleObject(process, 30000);
        CloseHandle(process);
    }
}

static int system_folder(void* context, wchar_t* folder, size_t capacity)
{
    const UINT length = GetSystemDirectoryW(folder, (UINT)capacity);
    (void)context;
    return length > 0 && length < capacity;
}

static long run(void* context, const wchar_t* program, wchar_t* command_line, const wchar_t* folder,
                int wait)
{
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    DWORD code = 0;
    (void)context;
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
    const struct tarvik_update_system system = {NULL, wait_for_process, system_folder, run};
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int code;
    (void)instance;
    (void)previous;
    (void)unused;
    (void)show;
    if (!argv)
        return TARVIK_UPDATE_BAD_ARGUMENTS;
    code = tarvik_update(argc, argv, &system);
    LocalFree(argv);
    return code;
}
