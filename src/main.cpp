/*
 * Hands the command line to vlq::app::run and exits with its result.
 */
#include "app/run.h"

int main(int argc, char** argv) { return vlq::app::run(argc, argv); }
