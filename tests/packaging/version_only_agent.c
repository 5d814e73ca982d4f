/* An agent library that only reports its version (TARVIK_FIXTURE_VERSION): the release check's
 * test packs it as the agent of a release whose version it disagrees with. */
#include <stdlib.h>
#include <string.h>

#define TARVIK_EXPORT __attribute__((visibility("default")))

TARVIK_EXPORT char* GetVersion(void)
{
    const char* version = TARVIK_FIXTURE_VERSION;
    char* copy = malloc(strlen(version) + 1);
    if (copy)
        strcpy(copy, version);
    return copy;
}

TARVIK_EXPORT void FreeCString(char* text)
{
    free(text);
}
