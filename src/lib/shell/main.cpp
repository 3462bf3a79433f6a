/*
 * Hands the process to run, which never returns.
 */
#include "lib/shell/shell.h"

int main(int argc, char** argv) { norvi::run(argc, argv); }
