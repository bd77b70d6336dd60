/* A second program using the pen library, for the tests of the one-process
 * guard: korvi_guard_helper OWNER [--wait]
 *
 * With --wait it first reads one line. It initialises the library as OWNER
 * and prints "result N owner NAME" (NAME: the holder's name when N is 1).
 * Then each input line "release" uninitialises the library and prints
 * "released"; the end of its input ends the program without uninitialising. */
#include "KorviCore.h"

#include <stdio.h>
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
    if (argc > 2 && strcmp(argv[2], "--wait") == 0 && !fgets(line, sizeof line, stdin))
        return 2;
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
