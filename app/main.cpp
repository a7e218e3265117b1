#include "app/shell/shell.hpp"

int main(int argc, char** argv) { return doskel::app::run_shell(argc, argv); }
