/*
 * Hands the whole command line, program name included, to the shell.
 */
#include "app.h"

int main(int argc, char** argv) {
    return nubo::shell::run(std::vector<std::string>(argv, argv + argc));
}
