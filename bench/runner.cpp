// Runs one script file as __main__ with its arguments, for benchmarking
// while the interpreter has no command line of its own:
//   g++ -m32 -O2 -std=gnu++20 -Iinclude bench/runner.cpp -o build/benchrun \
//       -Wl,--whole-archive build/libumbrixcore.a -Wl,--no-whole-archive \
//       -lpth -lreadline -lgdbm -lz -lbz2 -lcrypt -ldl -lm
//   build/benchrun bench/calls.um 100000
#include "Umbrix.h"

#include <stdio.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE.um [args]\n", argv[0]);
        return 2;
    }
    FILE *fp = fopen(argv[1], "r");
    if (fp == nullptr) {
        perror(argv[1]);
        return 2;
    }
    Um_Initialize();
    UmSys_SetArgv(argc - 1, argv + 1);
    int status = UmRun_SimpleFileEx(fp, argv[1], 1) == 0 ? 0 : 1;
    Um_Finalize();
    return status;
}
