/* Reads, writes and removes generic credentials of the Windows credential store, so that the
 * installer test can put a stored sign-in in place and see whether it is still there, from
 * outside the program and without its code.
 *   credential_probe write TARGET VALUE   stores VALUE (UTF-8 bytes) under TARGET
 *   credential_probe has TARGET           exit 0 when TARGET exists, 1 when not
 */
#include <windows.h>
#include <wincred.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static wchar_t* widen(const char* text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    wchar_t* out = (wchar_t*)calloc((size_t)n, sizeof(wchar_t));
    if (out)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, out, n);
    return out;
}

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "write") == 0) {
        CREDENTIALW credential;
        memset(&credential, 0, sizeof credential);
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = widen(argv[2]);
        credential.CredentialBlobSize = (DWORD)strlen(argv[3]);
        credential.CredentialBlob = (LPBYTE)argv[3];
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&credential, 0)) {
            fprintf(stderr, "CredWriteW failed: %lu\n", GetLastError());
            return 2;
        }
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "has") == 0) {
        PCREDENTIALW found = NULL;
        if (CredReadW(widen(argv[2]), CRED_TYPE_GENERIC, 0, &found)) {
            CredFree(found);
            return 0;
        }
        return 1;
    }
    fprintf(stderr, "usage: credential_probe write TARGET VALUE | has TARGET\n");
    return 2;
}
