// The program entry: the command-line driver's result is the exit status.
#include "Umbrix.h"

int main(int argc, char **argv) { return Um_Main(argc, argv); }
