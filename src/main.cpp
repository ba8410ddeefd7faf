/*
 * Starts the program with its production parts; run never returns.
 */
#include "production.hpp"

int main() { tevu::app::run(tevu::app::production_parts()); }
