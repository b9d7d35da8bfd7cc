/*
 * Passes the arguments after the program name to appMain, whose result becomes the exit code.
 */
#include "entry/app_main.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return tessaport::appMain(arguments);
}
