#pragma once
// The process entry: one executable, the mode chosen by command-line flags.
namespace brisken {

int run_main(int argc, char** argv);

}  // namespace brisken
