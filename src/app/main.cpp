/*
 * Hands the command line to runReelwright and exits with its result.
 */
#include "startup.h"

int main(int argc, char *argv[])
{
    return runReelwright(argc, argv);
}
