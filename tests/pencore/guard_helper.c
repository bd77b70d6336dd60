/* A second program using the pen library, for the tests of the one-process
 * guard: korvi_guard_helper OWNER [--wait] [--scope SCOPE]
 *
 * With --wait it first reads one line. With --scope it sets KORVI_GUARD_SCOPE
 * itself, after the library has loaded. It initialises the library as OWNER
 * and prints "result N owner NAME" (NAME: the holder's name when N is 1).
 * Then each input line "release" uninitialises the library and prints
 * "released"; the end of its input ends the program without uninitialising. */
#define _POSIX_C_SOURCE 200809L /* setenv */
#include "KorviCore.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    char line[128];
    char owner[KORVI_OWNER_NAME_SIZE] = "";
    int result;
    if (argc < 2) {
        fprintf(stderr, "usage: korvi_guard_helper OWNER [--wait]\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--wait") == 0 && !fgets(line, sizeof line, stdin))
            return 2;
        if (strcmp(argv[i], "--scope") == 0 && i + 1 < argc)
            setenv("KORVI_GUARD_SCOPE", argv[++i], 1);
    }
    result = InitializeKorviCore(KORVI_CORE_CALLER_VERSION, argv[1], owner);
    printf("result %d owner %s\n", result, owner);
    fflush(stdout);
    while (fgets(line, sizeof line, stdin)) {
        if (strncmp(line, "release", 7) == 0) {
            UnInitializeKorviCore();
            printf("released\n");
            fflush(stdout);
        }
    }
    return 0;
}
