#include "entry/command_line.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

namespace tessaport {

int commandLineMain(const std::vector<std::string>& arguments)
{
    return runCommandLine(arguments);
}

int runCommandLine(const std::vector<std::string>& arguments)
{
    CLI::App parser;
    parser.set_help_flag();
    bool text = false;
    bool version = false;
    bool help = false;
    std::string downloadDir;
    std::vector<std::string> positionals;
    parser.add_flag("-t,--text", text);
    parser.add_option("-d,--download_dir", downloadDir);
    parser.add_flag("-v,--version", version);
    parser.add_flag("-h,--help", help);
    parser.add_option("positionals", positionals);

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        parser.parse(reversed);
    } catch (const CLI::ParseError&) {
        std::cout << usageText << '\n';
        return 1;
    }
    if (version) {
        std::cout << "tessaport " << TESSAPORT_VERSION << '\n';
        return 0;
    }
    std::cout << usageText << '\n';
    return 0;
}

} // namespace tessaport
