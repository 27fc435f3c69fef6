// The program's entry.
#include "desktop/shell/launch.hpp"

int main(int argc, char** argv) { return parvisel::shell::run_application(argc, argv); }
