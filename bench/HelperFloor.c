/* The floor under `lirm exec` for bench/helper-start.sh: the least a helper can
 * do for one command, in C and libc alone. It reads the token, sends the
 * handshake and the same "exec.prepare" request as the helper in one write,
 * reads the two answers, starts PROGRAM with posix_spawn, waits for it and sends
 * "exec.finished". What the machine spends on that (starting a process, the
 * socket round trip, waking the server and the child) is the same for the
 * helper, so the helper's time less this one is the helper's own.
 *
 *   bench_HelperFloor --run SUPPORT PROGRAM [ARGS...]
 *
 * PROGRAM is a path: the helper's PATH search is part of its own cost. Without
 * --run (as scripts/run-bench starts every bench program) it ends at once. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

static int fail(const char* what) {
    fprintf(stderr, "HelperFloor: %s\n", what);
    return 1;
}

/* Reads until `lines` newlines have come; the bytes read, or -1. */
static int readLines(int fd, char* buffer, int size, int lines) {
    int got = 0;
    while (lines > 0 && got < size) {
        const ssize_t n = read(fd, buffer + got, (size_t)(size - got));
        if (n <= 0) {
            return -1;
        }
        for (ssize_t i = 0; i < n; ++i) {
            lines -= buffer[got + i] == '\n';
        }
        got += (int)n;
    }
    return lines == 0 ? got : -1;
}

int main(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[1], "--run") != 0) {
        return 0;
    }
    char path[4096];
    char token[256];
    snprintf(path, sizeof path, "%s/ipc-token", argv[2]);
    const int tokenFile = open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t length = tokenFile < 0 ? -1 : read(tokenFile, token, sizeof token - 1);
    if (length <= 0) {
        return fail("cannot read the token");
    }
    close(tokenFile);
    token[length] = '\0';
    token[strcspn(token, " \t\r\n")] = '\0';

    struct sockaddr_un address = {.sun_family = AF_UNIX};
    snprintf(address.sun_path, sizeof address.sun_path, "%s/lirm.sock", argv[2]);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        return fail("cannot connect");
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        return fail("cannot read the working folder");
    }
    /* The program's name only: the answer is the same plan whatever its arguments. */
    const char* name = strrchr(argv[3], '/') ? strrchr(argv[3], '/') + 1 : argv[3];
    char message[8192];
    const int size = snprintf(message, sizeof message,
                              "{\"auth\":\"%s\"}\n{\"id\":1,\"method\":\"exec.prepare\",\"params\":{"
                              "\"accounts\":[],\"argv\":[\"%s\"],\"binary\":\"%s\",\"caller\":\"shim\","
                              "\"cwd\":\"%s\",\"varsets\":[]}}\n",
                              token, name, name, cwd);
    if (size <= 0 || size >= (int)sizeof message || send(fd, message, (size_t)size, MSG_NOSIGNAL) != size) {
        return fail("cannot send the request");
    }
    char answer[65536];
    const int got = readLines(fd, answer, sizeof answer - 1, 2);
    if (got < 0) {
        return fail("no answer");
    }
    answer[got] = '\0';
    if (!strstr(answer, "\"authenticated\":true")) {
        return fail("the handshake was refused");
    }

    pid_t pid = 0;
    if (posix_spawn(&pid, argv[3], NULL, NULL, argv + 3, environ) != 0) {
        return fail("cannot start the program");
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return fail("cannot wait for the program");
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const int finished = snprintf(message, sizeof message,
                                  "{\"id\":2,\"method\":\"exec.finished\",\"params\":{\"auditId\":\"bench\","
                                  "\"exitCode\":%d}}\n",
                                  code);
    send(fd, message, (size_t)finished, MSG_NOSIGNAL);
    close(fd);
    return code;
}
