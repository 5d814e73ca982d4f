#include "update_steps.h"

#include <stdlib.h>

static int has_quote(const wchar_t* s)
{
    return wcschr(s, L'"') != NULL;
}

/* Appends `text` to the string of `*length` characters in `to`; 0 (and nothing appended) when
 * it would not fit with its terminating null. */
static int append(wchar_t* to, size_t capacity, size_t* length, const wchar_t* text)
{
    const size_t count = wcslen(text);
    if (count >= capacity - *length)
        return 0;
    wmemcpy(to + *length, text, count + 1);
    *length += count;
    return 1;
}

/* Runs msiexec from the system folder (never from a search path) with a basic interface (a
 * progress window and the installer's own messages) for `installer`, and waits for it. */
static int install(const wchar_t* installer, const struct tarvik_update_system* system,
                   wchar_t* msiexec, wchar_t* line)
{
    size_t length = 0;
    long code;
    if (has_quote(installer))
        return TARVIK_UPDATE_BAD_ARGUMENTS;
    if (!system->system_folder(system->context, msiexec, TARVIK_UPDATE_MAX_LINE))
        return TARVIK_UPDATE_NO_SYSTEM_FOLDER;
    length = wcslen(msiexec);
    if (!append(msiexec, TARVIK_UPDATE_MAX_LINE, &length, L"\\msiexec.exe"))
        return TARVIK_UPDATE_LINE_TOO_LONG;
    length = 0;
    if (!append(line, TARVIK_UPDATE_MAX_LINE, &length, L"\"") ||
        !append(line, TARVIK_UPDATE_MAX_LINE, &length, msiexec) ||
        !append(line, TARVIK_UPDATE_MAX_LINE, &length, L"\" /i \"") ||
        !append(line, TARVIK_UPDATE_MAX_LINE, &length, installer) ||
        !append(line, TARVIK_UPDATE_MAX_LINE, &length, L"\" /qb"))
        return TARVIK_UPDATE_LINE_TOO_LONG;
    code = system->run(system->context, msiexec, line, NULL, 1);
    return code < 0 ? TARVIK_UPDATE_INSTALLER_NOT_STARTED : (int)code;
}

/* Starts the program from its own folder, without waiting; it finds the outcome in its
 * settings. */
static int start_program(const wchar_t* program, const struct tarvik_update_system* system,
                         wchar_t* folder, wchar_t* line)
{
    size_t length = 0;
    wchar_t* slash;
    if (!append(line, TARVIK_UPDATE_MAX_LINE, &length, L"\"") ||
        !append(line, TARVIK_UPDATE_MAX_LINE, &length, program) ||
        !append(line, TARVIK_UPDATE_MAX_LINE, &length, L"\""))
        return 0;
    length = 0;
    append(folder, TARVIK_UPDATE_MAX_LINE, &length, program);
    slash = wcsrchr(folder, L'\\');
    if (slash)
        *slash = 0;
    return system->run(system->context, program, line, slash ? folder : NULL, 0) >= 0;
}

int tarvik_update(int argc, wchar_t** argv, const struct tarvik_update_system* system)
{
    /* Command lines at their longest; static, not on the stack of this one-thread program. */
    static wchar_t first[TARVIK_UPDATE_MAX_LINE];
    static wchar_t second[TARVIK_UPDATE_MAX_LINE];
    int outcome;

    /* Without the program's path there is nothing to start again. A path with a quote names
     * no file: Windows refuses the character in names. */
    if (argc != 4 || !argv[3][0] || has_quote(argv[3]))
        return TARVIK_UPDATE_BAD_ARGUMENTS;

    /* The installer must not find the program's files in use. */
    system->wait_for_process(system->context, wcstoul(argv[1], NULL, 10));
    outcome = install(argv[2], system, first, second);

    /* From here on, whatever happened: the new version, or the old one when the installer
     * refused, failed or could not run, so that the user is never left without the program. */
    if (!start_program(argv[3], system, first, second))
        return outcome ? outcome : TARVIK_UPDATE_PROGRAM_NOT_STARTED;
    return outcome;
}
