/*
 * Hands the process over to hushbox::run, which does not return.
 */
#include "lib/run.hpp"

int main() { hushbox::run(); }
