#include "lib/start/run.hpp"

int main() { tevu::app::run(); }
